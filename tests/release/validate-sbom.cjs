// node validate-sbom.cjs FILE: validates a CycloneDX JSON document against
// its specification version's schema with the CycloneDX library's strict
// validator. Prints "valid" and exits 0, or prints the errors and exits 1.
// The modules come from NODE_PATH (scripts/install-node-tools).
'use strict';
const fs = require('fs');
const CDX = require('@cyclonedx/cyclonedx-library');

async function main() {
  const text = fs.readFileSync(process.argv[2], 'utf8');
  const version = JSON.parse(text).specVersion;
  const validator = new CDX.Validation.JsonStrictValidator(version);
  const errors = await validator.validate(text);
  if (errors === null) {
    console.log(`valid CycloneDX ${version}`);
    return 0;
  }
  console.log(JSON.stringify(errors, null, 2));
  return 1;
}

main().then((code) => process.exit(code), (error) => {
  console.error(error);
  process.exit(2);
});
