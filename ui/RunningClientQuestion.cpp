#include "ui/RunningClientQuestion.h"

#include "engine/RunningClient.h"
#include "ui/TalvinMessageBoxDialog.h"

namespace zmbr {

bool CloseRunningClient(HWND owner) {
  HWND client = FindRunningClientWindow();
  if (!client)
    return true;
  SOUI::TalvinMessageBoxDialog box;
  if (box.ShowMessage(owner, L"检测到Zembra加速器正在运行，\n是否关闭程序继续安装？", nullptr,
                      MB_OKCANCEL | MB_ICONWARNING) != IDOK)
    return false;
  EndClientProcess(client);
  return true;
}

}  // namespace zmbr
