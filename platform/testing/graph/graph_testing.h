#pragma once
// Helpers of the tests that build graphs from registered modules: a module of the module folder
// registered into the test's machine, pins found by direction, filter names, a graph run to its
// end, and a recorded file read back.
//
//   ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));   // WP_MODULE_DIR/quartz.dll
//   IPin* out = wp::test::PinOf(source, PINDIR_OUTPUT);        // with a reference
//   EXPECT_EQ(EC_COMPLETE, wp::test::RunGraphToEnd(graph));
#include <strmif.h>
#include <control.h>

#include <functional>
#include <string>
#include <vector>

namespace wp::test {

// Loads a module of the module folder (WP_MODULE_DIR); NULL when it is missing or refuses.
HMODULE LoadModule(const char* file);
// Loads the module and calls its DllRegisterServer; E_FAIL when it cannot be loaded or has none.
HRESULT RegisterModule(const char* file);

// The filter's index-th pin of a direction, with a reference; NULL when there is none.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION dir, int index = 0);
// The filter owning a pin, with a reference.
IBaseFilter* PinFilter(IPin* pin);
// A filter's name in its graph.
std::u16string FilterName(IBaseFilter* filter);
// The names of a graph's filters in enumeration order.
std::vector<std::u16string> GraphNames(IFilterGraph* graph);

// The current image of a renderer that serves IMFVideoDisplayControl (the EVR): its
// BITMAPINFOHEADER followed by its pixels; empty when it has none.
std::vector<BYTE> DisplayControlImage(IBaseFilter* renderer);

// Runs a graph until its EC_COMPLETE (or abort) and stops it: the event code, 0 on time-out.
long RunGraphToEnd(IGraphBuilder* graph, long timeout_ms = 10000);
// Runs a graph until each of `renderers` has reported its EC_COMPLETE (the graph's other sinks
// are not waited for) and leaves it running: EC_COMPLETE, the abort code, or 0 on time-out.
long RunUntilRenderersComplete(IGraphBuilder* graph, const std::vector<IBaseFilter*>& renderers,
                               long timeout_ms = 10000);

// A new graph of source -> middle -> sink (source -> sink without a middle), each link connected
// directly, run without a clock (or, clocked, on the graph's own, as a live source is paced): the
// seconds from Run to EC_COMPLETE (the graph is then stopped), or a negative value when the chain
// could not be built or did not complete within timeout_ms. The filters keep their references.
// With warmRuns the graph first runs to its end and stops that many times, so the timed run finds
// its allocators' buffers touched, as a long-running graph does (a source must start over at each
// run); beforeTimedRun is called just before the timed Run.
double TimeChainToEnd(IBaseFilter* source, IBaseFilter* middle, const char16_t* middleName, IBaseFilter* sink,
                      long timeout_ms = 600000, bool clocked = false, int warmRuns = 0,
                      const std::function<void()>& beforeTimedRun = nullptr);

// The bytes of a file of the host (a recording a renderer or a writer made); empty when missing.
std::vector<BYTE> ReadHostFile(const std::string& path);

// The host path of a file on the test machine's drive C: ("" for the drive's folder).
std::string DrivePath(const std::string& name);
// Runs shell commands in the drive's folder (made first), as fixtures are made at test time with
// packaged tools: their exit status, `output` receiving what they printed.
int RunInDrive(const std::string& commands, std::string* output = nullptr);

}  // namespace wp::test
