#include "engine/InstallApply.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/TextConversion.h"
#include "engine/InstallLog.h"
#include "engine/StaleFiles.h"

namespace zmbr {

namespace {

constexpr wchar_t kFailureLibrary[] = L"获取安装文件失败（-1）！";
constexpr wchar_t kFailurePayload[] = L"获取安装文件失败（-2）！";
constexpr wchar_t kFailureExtraction[] = L"解压安装文件失败（-3）！";
constexpr wchar_t kFolderNotCreated[] = L"安装路径创建失败！";
constexpr wchar_t kFailureDiskFull[] = L"磁盘空间不足，安装失败！";
// A patch installer over no installation, another version or changed files:
// what to download instead.
constexpr wchar_t kPatchNotApplicable[] = L"此更新包不适用于本机已安装的版本，请下载完整安装包。";

}  // namespace

const wchar_t* FailureText(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::kPatchNotApplicable:
      return kPatchNotApplicable;
    case InstallOutcome::kLibraryNotWritten:
      return kFailureLibrary;
    case InstallOutcome::kPayloadNotWritten:
      return kFailurePayload;
    case InstallOutcome::kDiskFull:
      return kFailureDiskFull;
    case InstallOutcome::kFolderNotCreated:
    case InstallOutcome::kFolderNotHeld:
      return kFolderNotCreated;
    default:
      return kFailureExtraction;
  }
}

namespace {

// Takes back every step begun, last first, when it goes out of scope,
// unless the run committed.
class PlanGuard {
 public:
  explicit PlanGuard(InstallContext& context) : context_(context) {}
  PlanGuard(const PlanGuard&) = delete;
  PlanGuard& operator=(const PlanGuard&) = delete;
  ~PlanGuard() { TakeBack(/*cancelled=*/false); }

  // `step` begins; the journal stands at `mark`. A step that fails is taken
  // back too: what it did before it failed.
  void Begin(const PlanStep& step, size_t mark) { begun_.emplace_back(&step, mark); }

  void TakeBack(bool cancelled) {
    for (auto step = begun_.rbegin(); step != begun_.rend(); ++step) {
      if (step->first->take_back)
        step->first->take_back(context_, step->second, cancelled);
      else
        (void)context_.journal.UndoSince(step->second, context_.log);
    }
    begun_.clear();
  }

  // The run is kept: the journal goes first, so that no later run takes it
  // back, then the backup. True when a restart must finish it.
  bool Commit() {
    begun_.clear();
    return context_.journal.Commit(context_.log);
  }

 private:
  InstallContext& context_;
  std::vector<std::pair<const PlanStep*, size_t>> begun_;
};

// The window hears of a failure once everything is taken back: it may end
// the process as soon as it knows.
InstallOutcome Fail(PlanGuard& guard, InstallContext& context, const StepResult& result) {
  guard.TakeBack(/*cancelled=*/false);
  context.PostCleaned();
  const InstallOutcome outcome = result.outcome;
  const wchar_t* text = result.text ? result.text : FailureText(outcome);
  if (outcome == InstallOutcome::kFolderNotCreated || outcome == InstallOutcome::kFolderNotHeld) {
    // Debug lines are in the ANSI code page, like the extraction's.
    OutputDebugStringA(WideToAnsi(text).c_str());
  }
  // A refused folder's reason is in the log already.
  if (outcome != InstallOutcome::kFolderRefused)
    context.log.Write(text);
  PostInstallFailure(context.window, text);
  return outcome;
}

InstallOutcome Cancel(PlanGuard& guard, InstallContext& context) {
  guard.TakeBack(/*cancelled=*/true);
  context.log.Write("cancelled: every change of this run is taken back");
  return InstallOutcome::kCancelled;
}

void PostProgress(InstallContext& context, int percent) {
  if (percent == 3)
    context.PostCleaned();
  else if (percent != kNoProgress && context.window)
    PostMessageW(context.window, WM_INSTALL_PROGRESS, static_cast<WPARAM>(percent), 0);
}

#if defined(ZMBR_STEP_FAULTS)
// Only in the test programs built with this seam, never in the installer
// that ships: the program's own resource "ZMBR_STEP_FAULT" (RCDATA, UTF-8)
// names a step, "fail<TAB>name" or "kill<TAB>name". The named step fails
// once it has done its work (a step that never stops the run is stopped as a
// cancel would stop it), or the process ends before the step begins, as if
// killed. A step may have points of its own ("hold", StepFaultNames).
struct StepFault {
  std::string action;
  std::string step;
};

StepFault ReadStepFault() {
  const HMODULE program = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(program, L"ZMBR_STEP_FAULT", MAKEINTRESOURCEW(10));
  const HGLOBAL loaded = found ? LoadResource(program, found) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr)
    return {};
  std::string text(bytes, SizeofResource(program, found));
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  const size_t tab = text.find('\t');
  if (tab == std::string::npos)
    return {};
  return {text.substr(0, tab), text.substr(tab + 1)};
}

const StepFault& TheStepFault() {
  static const StepFault fault = ReadStepFault();
  return fault;
}

void InjectFault(const PlanStep& step, bool before, StepResult& result) {
  const StepFault& fault = TheStepFault();
  if (fault.step != step.name)
    return;
  if (before && fault.action == "kill")
    TerminateProcess(GetCurrentProcess(), 0xDEAD);
  if (before || fault.action != "fail")
    return;
  if (step.best_effort) {
    result = StepResult{};
    result.cancelled = true;
    return;
  }
  result = StopWith(step.failure, ERROR_ACCESS_DENIED);
}
#else
void InjectFault(const PlanStep&, bool, StepResult&) {}
#endif

}  // namespace

#if defined(ZMBR_STEP_FAULTS)
bool StepFaultNames(const char* action, const char* step) {
  const StepFault& fault = TheStepFault();
  return fault.action == action && fault.step == step;
}
#endif

void PostInstallFailure(HWND window, const wchar_t* text) {
  if (window == nullptr)
    return;
  auto message = std::make_unique<std::wstring>(text);
  if (PostMessageW(window, WM_INSTALL_FAILED, reinterpret_cast<WPARAM>(message.get()), 0))
    message.release();
}

InstallOutcome ApplyPlan(const InstallPlan& plan, InstallContext& context) {
  PlanGuard guard(context);
  for (const PlanStep& step : plan) {
    if (step.cancel_point && context.Cancelled())
      return Cancel(guard, context);
    StepResult result;
    InjectFault(step, /*before=*/true, result);
    guard.Begin(step, context.journal.Mark());
    result = step.run(context);
    InjectFault(step, /*before=*/false, result);
    if (!result.logged)
      context.log.Step(step.name, result.succeeded, result.error);
    if (result.cancelled)
      return Cancel(guard, context);
    if (result.stops)
      return Fail(guard, context, result);
    PostProgress(context, step.progress);
  }
  const bool restart_needed = guard.Commit();
  RemoveEmptyStaleFolders(context.detected.held, context.stale.folders, context.log);
  context.detected.held.Release();
  return restart_needed ? InstallOutcome::kCompletedRestartNeeded : InstallOutcome::kCompleted;
}

}  // namespace zmbr
