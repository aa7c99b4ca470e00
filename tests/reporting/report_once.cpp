// A process of its own that reports one event through the report front and
// ends when the test tells it to (the named event of its argument), so that
// the test sees the cookie id of a new process and a clean exit.
//   report_once.exe <tag>
#include <windows.h>

#include <memory>
#include <string>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
#include "reporting/Reporter.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2)
    return 2;
  const std::wstring tag = argv[1];
  zmbr::ScopedHandle done(
      CreateEventW(nullptr, TRUE, FALSE, (L"Local\\report_once_" + tag).c_str()));
  if (!done)
    return 3;
  const std::string source = zmbr::WideToUtf8(tag);
  // Made as the installer's entry point makes it; its end at the return
  // stops the sender thread.
  const std::shared_ptr<zmbr::CReporter> reporter = zmbr::CReporter::Create();
  reporter->Track("report_once_" + source,
                  zmbr::make_properties([&](zmbr::PropertiesBase* properties) {
                    properties->SetString("x_source", source);
                  }));
  return WaitForSingleObject(done.Get(), 60000) == WAIT_OBJECT_0 ? 0 : 4;
}
