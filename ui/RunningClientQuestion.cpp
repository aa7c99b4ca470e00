#include "ui/RunningClientQuestion.h"

#include "engine/RunningClient.h"
#include "engine/SystemRegistration.h"
#include "ui/TalvinMessageBoxDialog.h"

namespace zmbr {

bool CloseRunningClient(SOUI::SApplication& app,
                        HWND owner,
                        const std::wstring& installation_folder) {
  // Only the client of this folder holds files that the installation
  // writes; any other program may carry the client's mark.
  std::wstring image = installation_folder;
  if (!image.empty() && image.back() != L'\\')
    image += L'\\';
  image += kClientExecutable;
  HWND client = FindRunningClientWindow(image);
  if (!client)
    return true;
  SOUI::TalvinMessageBoxDialog box(app);
  if (box.ShowMessage(owner, L"检测到Zembra加速器正在运行，\n是否关闭程序继续安装？", nullptr,
                      MB_OKCANCEL | MB_ICONWARNING) != IDOK)
    return false;
  EndClientProcess(client, image);
  return true;
}

}  // namespace zmbr
