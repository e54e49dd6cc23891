// The audio speed module as the system sees it.
#include "../../rectime/tests/module_check.h"

namespace {

TEST(AudioSpeedModule, RegistersAndIsCreatedByClsid) {
    CheckModule({"Vidlore.dll", "{E3A63520-482F-4DE7-8A81-D0E7CC40B6E2}", "Orla Deft Audio Speed",
                 CLSID_AudioSpeedFilter, CLSID_AudioSpeedPage, IID_IAudioSpeed});
}

}  // namespace
