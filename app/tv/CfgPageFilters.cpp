// The Decoder, Encoder and Renderer pages.
#include "CfgPages.h"

#include <CCapApi.h>
#include <CfgRecords.h>

#include <uuids.h>

namespace {

// Ties the filter choices of three pages to their records. Each page's ChoiceAt joins a list
// control, a config button, a choice id, a record and a filter category, and the shared
// FillChoiceList and ChoiceCommand work from that. ApplyChoice then hands the changed row to the
// function for its kind of filter. The Decoder and Encoder pages keep a copy for Cancel, while the
// Renderer page applies choices without one. On the Encoder page the analog format decides which
// records the three rows show.
struct DecoderControls {
    int list, config;
    DWORD id;
};
// The row number is the index given to ChoiceAt, ApplyChoice and OnProbeClosed. It differs from
// the choice id: row 3 has id 5.
const DecoderControls kDecoderControls[7] = {{1072, 1071, 1}, {1074, 1075, 2}, {1088, 1090, 3}, {1078, 1077, 5},
                                             {1079, 1081, 6}, {1082, 1084, 7}, {1087, 1086, 8}};
const int kDxva = 1210, kDualMonitor = 1211;

const int kAnalogFormat = 1201, kDigitalFormat = 1202;
const int kRoleLists[3] = {1053, 1054, 1055}, kRoleConfigs[3] = {1066, 1067, 1068};
// Record formats and the encoder block of each.
const struct {
    DWORD format;
    const char* text;
} kAnalogFormats[] = {{0, ".avi"}, {3, ".ts"}, {5, ".mp4"}, {6, ".mkv"}},
  kDigitalFormats[] = {{3, ".ts"}, {4, ".ts_all"}, {2, ".mpg"}, {6, ".mkv"}};
// Turns a record format into a row of kEncoderKeys, for example 5 into 3. Format 4 has no block of
// its own and gives -1.
int BlockOfFormat(DWORD format) {
    switch (format) {
    case 0: return 0;
    case 2: return 1;
    case 3: return 2;
    case 5: return 3;
    case 6: return 4;
    }
    return -1;
}
// Same order as kRoleLists and kRoleConfigs, since one index reads all three.
const GUID* const kRoleCategories[3] = {&CLSID_LegacyAmFilterCategory, &CLSID_VideoCompressorCategory,
                                        &CLSID_AudioCompressorCategory};

const struct {
    int list, config;
    DWORD id;
} kRendererControls[3] = {
    {1082, 1081, CapChoiceVideoRenderer}, {1085, 1084, CapChoiceAudioRenderer}, {1088, 1087, 600}};

}  // namespace

// ---- Decoder -----------------------------------------------------------------------------------

CCfgChoicePage::Choice CDecoderPage::ChoiceAt(int i) {
    const DecoderControls& c = kDecoderControls[i];
    return Choice{c.list, c.config, c.id, m_Host->Decoder()->Choice(c.id), &CLSID_LegacyAmFilterCategory};
}

void CDecoderPage::OnInit() {
    CCfgDecoder30* decoder = m_Host->Decoder();
    Check(kDxva, decoder->m_HwDxva);
    Check(kDualMonitor, decoder->m_DualMon);
    for (int i = 0; i < ChoiceCount(); ++i)
        FillChoiceList(i);
    // The DXVA box is usable only while choice 1 is not set to a filter entry of the user's own.
    EnableItem(kDxva, decoder->Choice(1)->selected != kCapUserFilterEntry);
    decoder->KeepPageCopy();
}

BOOL CDecoderPage::OnCommand(int id, int code, HWND control) {
    CCfgDecoder30* decoder = m_Host->Decoder();
    if (id == kDxva && code == BN_CLICKED) {
        decoder->m_HwDxva = IsChecked(kDxva);
        // Choice 1 is applied again so that the new DXVA setting is passed on with it. The dual
        // monitor box below only updates the record.
        ApplyDecoderChoice(m_Host, 1);
        return TRUE;
    }
    if (id == kDualMonitor && code == BN_CLICKED) {
        decoder->m_DualMon = IsChecked(kDualMonitor);
        return TRUE;
    }
    return ChoiceCommand(id, code, control);
}

void CDecoderPage::ApplyChoice(int i) {
    // Tests the id, not the row. The box is updated here as well as in OnInit because the
    // selection can change while the page is open.
    if (kDecoderControls[i].id == 1)
        EnableItem(kDxva, m_Host->Decoder()->Choice(1)->selected != kCapUserFilterEntry);
    ApplyDecoderChoice(m_Host, kDecoderControls[i].id);
}

void CDecoderPage::OnProbeClosed(int i) {
    // A decoder's properties changed in its window reach the graph when it is loaded again.
    if (kDecoderControls[i].id <= 3)
        ApplyDecoderChoice(m_Host, kDecoderControls[i].id);
}

void CDecoderPage::Apply() { m_Host->Decoder()->ApplyToApi(); }

void CDecoderPage::Cancel() { m_Host->Decoder()->RestorePageCopy(); }

// ---- Encoder -----------------------------------------------------------------------------------

int CEncoderPage::Block() const {
    // An analog format without a block falls back to block 0, so the index into kEncoderKeys stays
    // valid.
    int block = BlockOfFormat(m_Host->Encoder()->m_AnlEncFormat);
    return block < 0 ? 0 : block;
}

CCfgChoicePage::Choice CEncoderPage::ChoiceAt(int i) {
    // The same three rows stand for different records in each block, so a new analog format makes
    // the lists out of date until FillRoles runs.
    DWORD id = kEncoderKeys[Block()].choiceId[i];
    return Choice{kRoleLists[i], kRoleConfigs[i], id, m_Host->Encoder()->Choice(id), kRoleCategories[i]};
}

void CEncoderPage::FillRoles() {
    for (int i = 0; i < ChoiceCount(); ++i)
        FillChoiceList(i, " Not_used");
}

void CEncoderPage::OnInit() {
    CCfgEncoder30* encoder = m_Host->Encoder();
    for (const auto& f : kAnalogFormats)
        AddItem(kAnalogFormat, f.text, LPARAM(f.format));
    for (const auto& f : kDigitalFormats)
        AddItem(kDigitalFormat, f.text, LPARAM(f.format));
    SelectByData(kAnalogFormat, LPARAM(encoder->m_AnlEncFormat), FALSE);
    SelectByData(kDigitalFormat, LPARAM(encoder->m_DgtEncFormat), FALSE);
    FillRoles();
    encoder->KeepPageCopy();
}

void CEncoderPage::RestartCapture() {
    CCapApi* api = m_Host->Api();
    CCfgMain* main = m_Host->Main();
    CCfgEncoder30* encoder = m_Host->Encoder();
    // A refused BeginMode leaves nothing to close, so EndMode is called only after it succeeds.
    if (!api || !m_Host->BeginMode())
        return;
    api->RestartCaptureAsync(0, int(main->m_CapConfig.recordFlag), int(encoder->m_DgtEncFormat),
                             int(encoder->m_AnlEncFormat), int(main->m_CapConfig.recordDeinterlace),
                             int(main->m_CapConfig.halfFrameRate), main->m_RecPathName[0]);
    m_Host->EndMode();
}

BOOL CEncoderPage::OnCommand(int id, int code, HWND control) {
    CCfgEncoder30* encoder = m_Host->Encoder();
    if ((id == kAnalogFormat || id == kDigitalFormat) && code == CBN_SELCHANGE) {
        // The choice is handled in a second step, when it comes back with code
        // kCfgSelectionPosted.
        PostSelection(id, control);
        return TRUE;
    }
    if ((id == kAnalogFormat || id == kDigitalFormat) && code == kCfgSelectionPosted) {
        LPARAM format = SelectedData(id);
        if (format < 0)
            return TRUE;
        (id == kAnalogFormat ? encoder->m_AnlEncFormat : encoder->m_DgtEncFormat) = DWORD(format);
        // The format is stored first, as the restart reads both formats from the record. Only the
        // analog one picks the encoder block, so the role lists are refilled for that list alone.
        RestartCapture();
        if (id == kAnalogFormat)
            FillRoles();
        return TRUE;
    }
    return ChoiceCommand(id, code, control);
}

void CEncoderPage::ApplyChoice(int i) { ApplyEncoderRole(m_Host, i); }

void CEncoderPage::Apply() { m_Host->Encoder()->ApplyToApi(); }

void CEncoderPage::Cancel() {
    // Choices may already have been applied while the page was open, so the restored record is
    // sent to the library too.
    m_Host->Encoder()->RestorePageCopy();
    m_Host->Encoder()->ApplyToApi();
}

// ---- Renderer ----------------------------------------------------------------------------------

CCfgChoicePage::Choice CRendererPage::ChoiceAt(int i) {
    CCfgRenderer30* renderer = m_Host->Renderer();
    // The order must match kRendererControls: video, audio, volume.
    CapFilterChoice* records[3] = {&renderer->m_RenerVideo, &renderer->m_RenerAudio, &renderer->m_VolumeAudio};
    // The renderers' own filters come from the category the library gives their records; the
    // volume filter from the filters' category.
    return Choice{kRendererControls[i].list, kRendererControls[i].config, kRendererControls[i].id, records[i],
                  i == 2 ? &CLSID_LegacyAmFilterCategory : nullptr};
}

void CRendererPage::OnInit() {
    for (int i = 0; i < ChoiceCount(); ++i)
        FillChoiceList(i);
}

BOOL CRendererPage::OnCommand(int id, int code, HWND control) { return ChoiceCommand(id, code, control); }

void CRendererPage::ApplyChoice(int i) { ApplyRendererChoice(m_Host, kRendererControls[i].id); }
