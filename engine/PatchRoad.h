// What makes the installer's program a patch installer: the description it
// carries and the steps that apply it. The steps (PatchSteps.cpp, with the
// zstd decoder) are a library of their own that only the patch installer
// links: it hands its road to the worker (InstallationServices), and the
// full installer, which has none, never carries their code.
#pragma once

#include <memory>

#include "engine/InstallPlan.h"
#include "engine/PatchDescription.h"

namespace zmbr {

struct PatchRoad {
  PatchState state = PatchState::kNone;
  PatchDescription description;
  // The steps of the patch over what detection found.
  InstallPlan (*plan)(const InstallationSettings& settings, const Detection& detected) = nullptr;
};

// The road of the running program: its own resources' description (the
// state says whether it has one, and whether it is whole) with the patch's
// steps. Defined with the steps.
std::shared_ptr<const PatchRoad> LoadPatchRoad();

}  // namespace zmbr
