// Resources of a module, read by reference ("TYPE:NAME", type and name
// without regard to case), and the kit factory that makes such providers.
#pragma once

#include <windows.h>

#include <string>

#include "kit/SObject.h"

namespace SOUI {

struct SResRef {
  SStringW type;
  SStringW name;
};

// Splits "LAYOUT:XML_MAINWND" into type and name. False without a colon.
bool ParseResRef(const SStringW& reference, SResRef& out);

// A provider of the resources compiled into an executable module.
class SResProviderPE : public SObjRef {
 public:
  bool Init(HINSTANCE module);
  HINSTANCE GetModule() const { return module_; }
  bool HasResource(const SStringW& type, const SStringW& name) const;
  // The bytes of the resource; false when it is missing.
  bool GetRawBuffer(const SStringW& type, const SStringW& name, std::string& out) const;

 private:
  HINSTANCE module_ = nullptr;
};

// Makes resource providers; held by value by SOUIEngine.
class SouiFactory {
 public:
  SAutoRefPtr<SResProviderPE> CreateResProvider() const;
};

}  // namespace SOUI
