// Control names of the installer's layouts and their numeric identifiers,
// handed to the window kit so that code and layouts may use either. Sorted
// by name as the kit expects; edit_install_dir keeps the id its layout gives.
#pragma once

#include "kit/SApplication.h"

namespace zmbr::ui {

inline constexpr SOUI::SNamedID kNamedIds[] = {
    {L"btnSwitch", 65559},
    {L"btn_change_path", 65543},
    {L"btn_close", 65539},
    {L"btn_custom_installation", 65550},
    {L"btn_experience_immediately", 65553},
    {L"btn_min", 65538},
    {L"btn_quick_installation", 65541},
    {L"button1st", 65560},
    {L"button2nd", 65561},
    {L"button3rd", 65562},
    {L"check", 65564},
    {L"check_bkg", 65563},
    {L"checkbox_auto_boot", 65554},
    {L"checkbox_license_agreement", 65545},
    {L"container_change_path", 65542},
    {L"container_disk_space", 65547},
    {L"container_license_agreement", 65544},
    {L"edit_install_dir", 100},
    {L"img_bkgnd_ani", 65536},
    {L"main_lay", 65556},
    {L"msgicon", 65565},
    {L"msgtext", 65558},
    {L"msgtitle", 65557},
    {L"progress_installing", 65552},
    {L"tab_installer", 65540},
    {L"text_available_space", 65549},
    {L"text_installing_progress_value", 65551},
    {L"text_license_agreement", 65546},
    {L"text_software_size", 65548},
    {L"text_version", 65537},
    {L"qpmessagebox", 65555},
};

inline constexpr int kNamedIdCount = static_cast<int>(sizeof(kNamedIds) / sizeof(kNamedIds[0]));

}  // namespace zmbr::ui
