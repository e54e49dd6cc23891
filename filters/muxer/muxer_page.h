// The muxer's property page: an empty dialog titled "Deft Muxer". The muxer has no settings to
// show; the page connects through IMuxerStreamInfo and offers nothing to change.
#pragma once

#include <cprop.h>

#include "muxer_iface.h"
#include "muxer_res.h"

class CMuxerPage : public CBasePropertyPage {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CMuxerPage(LPUNKNOWN outer, HRESULT* phr);

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;

private:
    IMuxerStreamInfo* info_ = nullptr;
};
