// JsonCpp with its classic Reader and writers. The installer reads its
// configuration and writes report bodies with the permissive classic API,
// which JsonCpp marks deprecated in favour of the builder classes; keep that
// warning from failing the -Werror build in every file that includes it.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/json.h>
#pragma GCC diagnostic pop
