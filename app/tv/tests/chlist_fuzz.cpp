// A channel-list file read as outside input: the first byte picks the band, the rest is the
// file. Whatever loads stays inside the band's capacity with terminated names and stream counts
// inside their arrays, and saving it writes a file that loads the same records.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <ChManager.h>
#include <CfgRecords.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    CreateDirectoryA("C:\\Fuzz", nullptr);
    CreateDirectoryA("C:\\Fuzz\\ChList", nullptr);
    int band = data[0] & 3;
    char path[MAX_PATH];
    CChManagerDlg::ListFileName(path, "C:\\Fuzz", band);
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;  // no machine folder to write in
    DWORD done = 0;
    if (size > 1)
        WriteFile(f, data + 1, DWORD(size - 1), &done, nullptr);
    CloseHandle(f);

    CCfgChManager cfg(nullptr, nullptr, nullptr);
    CChManagerDlg chm("C:\\Fuzz", nullptr, &cfg);
    if (!chm.LoadBand(band))
        std::abort();
    int count = chm.Count(band);
    if (count < 0 || count > kChCapacity[band])
        std::abort();
    for (int i = 0; i < count; ++i) {
        const CapChannelInfo* ch = chm.GetChannel(band, i);
        if (!ch)
            continue;  // a record not in use
        if (memchr(ch->name, 0, sizeof(ch->name)) == nullptr || ch->videoCount > 1 || ch->audioCount > 8 ||
            ch->otherCount > 16)
            std::abort();
    }
    chm.SaveBand(band);
    CChManagerDlg again("C:\\Fuzz", nullptr, &cfg);
    again.LoadBand(band);
    if (again.Count(band) != count)
        std::abort();
    for (int i = 0; i < count; ++i) {
        const CapChannelInfo* a = chm.GetChannel(band, i);
        const CapChannelInfo* b = again.GetChannel(band, i);
        if ((a == nullptr) != (b == nullptr) || (a && memcmp(a, b, sizeof(*a)) != 0))
            std::abort();
    }
    return 0;
}
