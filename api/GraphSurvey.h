// CGraphSurvey: a snapshot of a built graph's filters and their links, from which the file
// recipes find the video and audio source filters and describe or take down what follows them.
#pragma once

#include <windows.h>
#include <strmif.h>

class CGraphManager;

enum CapMediaClass : int {
    CapClassOther = 0,
    CapClassVideo = 1,
    CapClassAudio = 2,
    CapClassStream = 4,  // byte stream
};

class CGraphSurvey {
public:
    static const int kMaxFilters = 16;
    static const int kMaxPins = 4;  // a direction's pins beyond these are not recorded

    struct PinEntry {
        IBaseFilter* peer;  // the connected filter; null when unconnected
        int isInput;
        IPin* pin;
        int mediaClass;  // CapMediaClass of the connection
    };
    struct FilterEntry {
        IBaseFilter* filter;
        int inputCount;
        PinEntry input[kMaxPins];
        int outputCount;
        PinEntry output[kMaxPins];
    };

    explicit CGraphSurvey(CGraphManager* graph) : m_Graph(graph) { Clear(); }
    ~CGraphSurvey() { Reset(); }
    CGraphSurvey(const CGraphSurvey&) = delete;
    CGraphSurvey& operator=(const CGraphSurvey&) = delete;

    // Releases what the last scan held; the source indices read 16 again.
    void Reset();
    // Records the graph's filters (at most 16) and their pins, then finds both sources.
    int Scan();
    // Index of the source filter of a class: the filter count when none, 16 before a scan.
    int FindSourceFilter(int mediaClass);
    // The first pin of a filter in a direction whose connection is of the class; null if none.
    IPin* FindPin(int index, int isInput, int mediaClass) const;
    // The connection media type of that pin (the caller frees its format block); 0 without one.
    int GetPinMediaType(int index, int isInput, int mediaClass, AM_MEDIA_TYPE* type) const;
    // Disconnects and removes every filter downstream of the class's source; 0 without a source.
    int RemoveChain(int mediaClass);

    int FilterCount() const { return m_Count; }
    const FilterEntry& Filter(int index) const { return m_Filters[index]; }
    int VideoSource() const { return m_VideoSource; }
    int AudioSource() const { return m_AudioSource; }
    int IndexOf(IBaseFilter* filter) const;

private:
    void Clear();
    CGraphManager* m_Graph;
    int m_Count;
    FilterEntry m_Filters[kMaxFilters];
    int m_VideoSource, m_AudioSource;
};
