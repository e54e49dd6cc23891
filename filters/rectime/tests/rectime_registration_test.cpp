// The re-timing module as the system sees it.
#include "module_check.h"

namespace {

TEST(RecTimeModule, RegistersAndIsCreatedByClsid) {
    CheckModule({"Ambrel.dll", "{20C56561-1BC3-435A-BF52-AC5AE03057BC}", "Orla Deft Volume", CLSID_RecTimeFilter,
                 CLSID_RecTimePage, IID_IRecTimeControl});
}

}  // namespace
