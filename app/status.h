// What the window tells the user: the status area at the bottom of the panel (the
// loaded mesh, the last message, the last render) and the session's log.
//
// Every line the program writes to standard output and standard error reaches the
// log through a ConsoleTee on std::cout and std::cerr, unchanged, so the window
// shows what a terminal shows; the streams themselves still get every byte. A few
// messages exist only in the window (a snapshot's path, where a relative mesh path
// was looked for); they go through post() and never to the streams.
//
// Toolkit-free: the ImGui layer draws it (app/panel_imgui.cpp), tests read it.
// Everything here runs on the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "scene/model.h"
#include "trace/render_job.h"

namespace meshtrace {

enum class MessageKind { info, error };

struct StatusMessage {
    std::string text;
    MessageKind kind = MessageKind::info;
};

// The log keeps the latest LOG_CAPACITY messages.
inline constexpr size_t LOG_CAPACITY = 200;

// What the window knows of the scene a render was made from: the two objects'
// transforms and which load of the mesh. Equal stamps mean the same picture.
struct SceneStamp {
    float values[18] = {};
    unsigned meshLoads = 0;
    bool operator==(const SceneStamp&) const = default;
};

// One render, as the status area and the inset's caption describe it.
struct RenderReport {
    RenderMode mode = RenderMode::bih;
    int width = 0, height = 0, threads = 1;
    std::optional<double> buildMs, renderMs;  // as printed; the preview's is its measured time
    uint32_t faces = 0, vertices = 0;         // as printed
    SceneStamp scene;
    bool heatmap = false;  // the inset shows the render's cost heatmap, not its image
    // describeRender, insetCaption and enlargedCaption, made once when the render
    // ends: frames of the preview allocate nothing.
    std::string description, caption, enlargedCaption;
};

// "Fast preview", "brute force", "BIH", "BVH", "Embree".
const char* renderModeName(RenderMode mode);

// A duration given in milliseconds, in a unit that reads well: "0.0414 ms",
// "21.8 ms", "1.52 s", "2 min 05 s". Three significant digits below a minute.
std::string readableDuration(double milliseconds);

// "BIH, 400 x 200, 1 thread, build 0.041 ms, render 21.8 ms".
std::string describeRender(const RenderReport& r);
// The inset's caption: "BIH 400 x 200, 21.8 ms" (no time for the preview);
// "BIH heatmap 400 x 200, 21.8 ms" when the inset shows the heatmap.
std::string insetCaption(const RenderReport& r);
// The enlarged render's: "BIH 400 x 200, 21.8 ms - click to return to the preview".
std::string enlargedCaption(const RenderReport& r);

// The status area's line on the last render's cost heatmap ("Cost heatmap"): the cost
// at the top of its scale, or the render's word on why there is none; empty when the
// render made none and said nothing.
std::string heatmapLine(const RenderDisplay& display);

class StatusArea {
public:
    // The mesh the view shows: the path of the last load that succeeded (empty
    // before any), and its own counts.
    std::string meshPath;
    std::string meshLine;  // "cube2.m: 12 faces, 8 vertices", the file name alone
    uint32_t meshFaces = 0, meshVertices = 0;
    unsigned meshLoads = 0;  // successful loads so far

    std::deque<StatusMessage> log;  // oldest first
    size_t messagesPosted = 0;      // ever, the dropped ones included
    std::optional<StatusMessage> last;
    std::optional<RenderReport> lastRender;  // the render the inset shows

    // A render running in the background, as the panel's progress bar shows it.
    struct Running {
        uint32_t rowsDone = 0, rows = 0;
        double elapsedSeconds = 0.0;
        double estimateSeconds = 0.0;  // the render's estimate before it started; 0 for none
    };
    std::optional<Running> running;
    // A render that "Generate" has prepared but asks about before it starts (its
    // estimate is long): the question, until Return or a click confirms or Esc declines.
    std::optional<std::string> question;

    // One message: appended to the log (the oldest beyond LOG_CAPACITY dropped)
    // and shown as the last message.
    void post(MessageKind kind, std::string text);

    // A complete line written to standard output (info) or standard error (error),
    // without its end of line. Empty lines are not logged. During a render the
    // count and timing lines also fill the render's report.
    void consoleLine(std::string_view line, MessageKind kind);

    // Around a load of the mesh model: `mesh` is the mesh model after the load,
    // `loaded` what its load returned. A success names the file and its counts;
    // the loader's own messages stay in the log, and the last message says they
    // are there. A failure leaves the previous mesh named; its message is the
    // loader's, followed by the working directory when the path is relative.
    // `advice`, when not empty, follows a success's message ("; " and the advice).
    void beginLoad();
    void endLoad(const std::string& path, bool loaded, const CTavAbsModel* mesh, const std::string& advice = {});

    // Around the render job. A render that made an image becomes lastRender; a
    // refused one keeps the previous lastRender, and the last message says why
    // and that the inset still shows the previous picture. A new render clears the
    // last message when it is such a refusal or failure of an earlier one: it no
    // longer says anything about what is being rendered.
    void beginRender(const RenderRequest& request, const SceneStamp& scene);
    // `heatmap`: the inset now shows the render's heatmap (RenderDisplay::heatmapShown).
    // `previewMs`: the fast preview's time, which it does not print
    // (RenderDisplay::previewMilliseconds); the other modes' times come from their lines.
    void endRender(RenderStatus status, bool heatmap = false, std::optional<double> previewMs = std::nullopt);
    // The render job's word on the snapshot: written (with its path) or not.
    void snapshot(bool written, const std::string& path);
    // All of it around one run of `job` (the render job, given the hooks through
    // which it reports the snapshot): what "Generate" does in the window.
    RenderStatus reportRender(const RenderRequest& request, const SceneStamp& scene,
                              const std::function<RenderStatus(const RenderHooks&)>& job);

    // True once the mesh or the view differs from the one lastRender was made of.
    bool renderIsStale(const SceneStamp& now) const { return lastRender && !(lastRender->scene == now); }

    void clear() { *this = StatusArea{}; }

private:
    void append(StatusMessage m);  // to the log only
    std::optional<RenderReport> pending_;  // the render being made
    RenderRequest pendingRequest_;
    size_t errorsSinceBegin_ = 0;
    bool counting_ = false;
    std::optional<std::string> refusal_;  // first error line of the pending render
    std::optional<std::string> snapshotNote_;
    bool lastIsRefusal_ = false;  // `last` is a "Generate refused" or "Generate failed" line
};

// Lines of `text` no wider than `width` (measured by `measure`), broken only at blanks,
// so that no word or number is split ("3.85 s" stays whole), the blanks at the breaks
// dropped. A word wider than a line on its own (a long path) is broken after a '/' or
// '\\' where one fits, else after the last character that fits; every line holds at
// least one character. Each line is a view into `text`.
std::vector<std::string_view> wrapAtBlanks(std::string_view text, float width,
                                           const std::function<float(std::string_view)>& measure);

// Every message of the log, oldest first, one per line: what "Copy" puts on the clipboard.
std::string logText(const StatusArea& status);

// The stamp of models[0] (world) and models[1] (mesh) now; `meshLoads` counts the
// mesh's successful loads.
SceneStamp stampScene(const ModelList& models, unsigned meshLoads);

// A stream buffer that passes every byte on to `target` unchanged and hands each
// complete line (without its '\n', a '\r' before it dropped) to `onLine`. A line
// that never ends is handed over at the destructor. Not thread-safe: a stream
// that several threads write needs its own lock anyway.
class ConsoleTee : public std::streambuf {
public:
    ConsoleTee(std::streambuf* target, std::function<void(std::string_view)> onLine)
        : target_(target), onLine_(std::move(onLine)) {}
    ~ConsoleTee() override;
    std::streambuf* target() const { return target_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void take(const char* s, std::streamsize n);
    std::streambuf* target_;
    std::function<void(std::string_view)> onLine_;
    std::string line_;
};

// Installs ConsoleTees on std::cout (info) and std::cerr (error) that feed
// the shell's status area, for the rest of the process. Calling it again does nothing.
void teeConsoleIntoStatus();

}  // namespace meshtrace
