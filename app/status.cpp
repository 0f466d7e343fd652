/*
 * Turns the program's console output and the outcome of mesh loads and renders into the messages,
 * captions and log that the window shows. Console bytes pass through a ConsoleTee, which cuts them
 * into lines for StatusArea::consoleLine; non-empty lines are logged, and while a render is
 * pending its counts and times are also picked out for its report. A load is bracketed by
 * beginLoad and endLoad, a render by beginRender and endRender with snapshot in between, since the
 * begin calls reset what the end calls read. Both brackets share one error counter.
 */
#include "app/status.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <utility>

#include "app/shell.h"

namespace meshtrace {

namespace {

// The render job's console lines (trace/render_job.cpp, trace/renderers.cpp).
constexpr std::string_view FACES_LINE = "# of Faces    : ";
// These prefixes are compared character by character, blanks included. If a printed line is worded
// differently, nothing fails: its count or time is just absent from the report.
constexpr std::string_view VERTICES_LINE = "# of Vertices : ";
constexpr std::string_view BUILD_LINE = "Time taken to build BIH Tree : ";
constexpr std::string_view BVH_BUILD_LINE = "Time taken to build BVH : ";
constexpr std::string_view EMBREE_BUILD_LINE = "Time taken to build Embree scene : ";
constexpr std::string_view RENDER_LINE = "Time taken to render : ";

// The number after `prefix`, when the line starts with it and one follows.
std::optional<double> numberAfter(std::string_view line, std::string_view prefix) {
    // substr clips at the end of a line shorter than the prefix, so such a line compares unequal
    // instead of throwing.
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    // The copy gives strtod the terminating null that a string_view does not promise.
    const std::string rest(line.substr(prefix.size()));
    char* end = nullptr;
    const double value = std::strtod(rest.c_str(), &end);
    // strtod leaves `end` at the start when it finds no number. Text after a number, such as a
    // unit, is ignored.
    if (end == rest.c_str()) return std::nullopt;
    return value;
}

// Three significant digits, trailing zeros dropped: 0.0414, 21.8, 152, 1.5. Only
// for values below 1000, which %g would write with an exponent.
std::string significant(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

}  // namespace

const char* renderModeName(RenderMode mode) {
    switch (mode) {
        case RenderMode::preview: return "Fast preview";
        case RenderMode::bruteForce: return "brute force";
        case RenderMode::bih: return "BIH";
        case RenderMode::bvh: return "BVH";
        case RenderMode::embree: return "Embree";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a newly added mode.
    return "unknown mode";  // a value the panel never gives
}

// Each limit is set where rounding to three digits would spill into the next unit. 1520 gives
// "1.52 s" and 125000 gives "2 min 05 s"; there is no unit above minutes, so an hour reads "60 min
// 00 s". Negative and non-finite values give "?".
std::string readableDuration(double ms) {
    if (!std::isfinite(ms) || ms < 0) return "?";
    if (ms == 0) return "0 ms";
    if (ms < 0.001) return "< 0.001 ms";
    if (ms < 999.5) return significant(ms) + " ms";  // 999.5 would round to "1e+03"
    const double s = ms / 1000.0;
    // From 59.95 on, three digits would round to "60 s"; the minutes branch gives "1 min 00 s"
    // instead.
    if (s < 59.95) return significant(s) + " s";
    const long long total = std::llround(s);
    char text[64];
    std::snprintf(text, sizeof text, "%lld min %02lld s", total / 60, total % 60);
    return text;
}

std::string describeRender(const RenderReport& r) {
    std::string text = std::string(renderModeName(r.mode)) + ", " + std::to_string(r.width) + " x " +
                       std::to_string(r.height) + ", " + std::to_string(r.threads) +
                       (r.threads == 1 ? " thread" : " threads");
    if (r.buildMs) text += ", build " + readableDuration(*r.buildMs);
    if (r.renderMs) text += ", render " + readableDuration(*r.renderMs);
    // Appears only when neither time is known; one missing time is simply left out.
    if (!r.buildMs && !r.renderMs) text += ", untimed";
    return text;
}

std::string insetCaption(const RenderReport& r) {
    std::string text = std::string(renderModeName(r.mode)) + (r.heatmap ? " heatmap " : " ") +
                       std::to_string(r.width) + " x " + std::to_string(r.height);
    // Depends on the time alone, not on the mode: a fast preview gets one too when endRender was
    // given its measured time.
    if (r.renderMs) text += ", " + readableDuration(*r.renderMs);
    return text;
}

std::string enlargedCaption(const RenderReport& r) { return insetCaption(r) + " - click to return to the preview"; }

void StatusArea::append(StatusMessage m) {
    log.push_back(std::move(m));
    // Keeps counting after the log is full: after 201 messages the log holds 200 and this says
    // 201, so new messages show even when the size stands still.
    ++messagesPosted;
    while (log.size() > LOG_CAPACITY) log.pop_front();
}

void StatusArea::post(MessageKind kind, std::string text) {
    StatusMessage m{std::move(text), kind};
    // Copied before `m` is moved into the log. `last` is a separate value, so dropping old log
    // entries does not affect it.
    last = m;
    lastIsRefusal_ = false;
    append(std::move(m));
}

void StatusArea::consoleLine(std::string_view line, MessageKind kind) {
    if (line.empty()) return;
    // Counted whether or not a render is pending, because endLoad reads the count too.
    if (kind == MessageKind::error) ++errorsSinceBegin_;
    if (pending_) {
        // Only the first error line is kept as the reason that endRender quotes; later ones are
        // just logged.
        if (kind == MessageKind::error && !refusal_) refusal_ = std::string(line);
        if (auto v = numberAfter(line, FACES_LINE)) pending_->faces = static_cast<uint32_t>(*v);
        if (auto v = numberAfter(line, VERTICES_LINE)) pending_->vertices = static_cast<uint32_t>(*v);
        // The build lines all fill the same field, so if a render prints more than one, the last
        // one counts.
        for (const std::string_view build : {BUILD_LINE, BVH_BUILD_LINE, EMBREE_BUILD_LINE})
            if (auto v = numberAfter(line, build)) pending_->buildMs = *v;
        if (auto v = numberAfter(line, RENDER_LINE)) pending_->renderMs = *v;
    }
    post(kind, std::string(line));
}

std::string heatmapLine(const RenderDisplay& display) {
    if (display.heatmapShown) {
        return "Cost heatmap: " + std::to_string(display.heatmapTop) +
               " at the top of the scale (inner nodes and triangle tests, all rays of a pixel)";
    }
    if (display.costNote != nullptr) return std::string("Cost heatmap: ") + display.costNote;
    return {};
}

void StatusArea::beginLoad() { errorsSinceBegin_ = 0; }

// Must follow beginLoad, or error lines from before the load are counted as its own. On failure
// the mesh fields and meshLoads stay untouched, so existing stamps still match.
void StatusArea::endLoad(const std::string& path, bool loaded, const CTavAbsModel* mesh, const std::string& advice) {
    if (!loaded) {
        // The loader's line is the last message already, unless it said nothing.
        std::string text = errorsSinceBegin_ > 0 && last ? last->text : "cannot load \"" + path + "\"";
        // A silent failure gets a log entry here; otherwise the loader's line is already logged
        // and a second would repeat it.
        if (errorsSinceBegin_ == 0) post(MessageKind::error, text);
        // A relative path is read from the working directory, which a program
        // started from a desktop does not show: say which one it was.
        std::error_code ec;
        if (!path.empty() && std::filesystem::path(path).is_relative()) {
            const std::filesystem::path cwd = std::filesystem::current_path(ec);
            if (!ec) {
                // append, not post: the hint goes to the log without becoming the last message,
                // which gets the directory in its own text.
                append({"\"" + path + "\" was looked for in " + cwd.string(), MessageKind::info});
                text += " (working directory " + cwd.string() + ")";
            }
        }
        // Set directly, as the log already holds both parts as separate entries.
        last = StatusMessage{std::move(text), MessageKind::error};
        return;
    }
    // Makes later stamps differ from earlier ones even when the same file is loaded again, so a
    // render made before the load counts as stale.
    ++meshLoads;
    meshPath = path;
    // Zeroed first: a null mesh, or one that is not a CTavModel, fails the cast and shows 0 faces
    // and 0 vertices rather than the previous mesh's counts.
    meshFaces = meshVertices = 0;
    if (const auto* m = dynamic_cast<const CTavModel*>(mesh)) {
        meshFaces = m->faceCount;
        meshVertices = m->vertexCount;
    }
    const std::string counts = std::to_string(meshFaces) + " faces, " + std::to_string(meshVertices) + " vertices";
    meshLine = std::filesystem::path(path).filename().string() + ": " + counts;
    std::string text = "loaded \"" + path + "\": " + counts;
    if (errorsSinceBegin_ > 0) {
        text += errorsSinceBegin_ == 1 ? ", with 1 problem (see the Log)" :
                                         ", with " + std::to_string(errorsSinceBegin_) + " problems (see the Log)";
    }
    if (!advice.empty()) text += "; " + advice;
    // A mesh that loaded with problems is still reported as an error, so that the last message is
    // marked as one.
    post(errorsSinceBegin_ > 0 ? MessageKind::error : MessageKind::info, std::move(text));
}

void StatusArea::beginRender(const RenderRequest& request, const SceneStamp& scene) {
    RenderReport r;
    r.mode = request.renderMode;
    r.width = request.pixelsX;
    r.height = request.pixelsY;
    r.threads = request.threadCount;
    // The stamp is the scene at the start, so a change made while the render runs leaves the
    // finished picture stale.
    r.scene = scene;
    // From here until endRender, consoleLine fills this report.
    pending_ = r;
    pendingRequest_ = request;
    // Cleared so that an earlier render's reason or snapshot path cannot be reported for this one.
    refusal_.reset();
    snapshotNote_.reset();
    errorsSinceBegin_ = 0;
    if (lastIsRefusal_) last.reset();
    lastIsRefusal_ = false;
}

void StatusArea::snapshot(bool written, const std::string& path) {
    // A failure has printed its own line; a success is told only here, with the
    // whole path: the working directory of a program started from a desktop is
    // anybody's guess.
    if (!written) return;
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    // Only kept here; endRender posts it after the render's own lines. If the absolute path cannot
    // be found, the path is shown as given.
    snapshotNote_ = "snapshot written: " + (ec ? path : whole.lexically_normal().string());
}

void StatusArea::endRender(RenderStatus status, bool heatmap, std::optional<double> previewMs) {
    // A call without a begun render, or a second call for the same one, does nothing.
    if (!pending_) return;
    // Emptied on every outcome, so console lines printed later cannot alter a finished render's
    // report.
    RenderReport r = *std::exchange(pending_, std::nullopt);
    r.heatmap = heatmap;
    if (r.mode == RenderMode::preview && previewMs && !r.renderMs) r.renderMs = previewMs;
    // Worked out before lastRender is replaced below; with no earlier render there is no inset
    // picture to mention.
    const std::string keeps = lastRender ? "; the inset still shows the previous render" : "";
    switch (status) {
        case RenderStatus::invalidRequest:
        case RenderStatus::allocationFailed: {
            // The reason is in the log already, as printed; the last message puts it
            // in words of the button.
            const std::string reason = refusal_.value_or("no reason given");
            // Bypasses post, which would log the reason a second time and clear the flag set
            // below.
            last = StatusMessage{std::string(status == RenderStatus::invalidRequest ? "Generate refused: " :
                                                                                      "Generate failed: ") +
                                     reason + keeps,
                                 MessageKind::error};
            lastIsRefusal_ = true;
            return;
        }
        case RenderStatus::cancelled:
            // The line "Render cancelled" is the last message; the inset is the last render's.
            return;
        case RenderStatus::ok:
        case RenderStatus::snapshotFailed: break;
    }
    // The texts are made only after the heatmap flag and the preview's time are in place, since
    // they are built from both.
    r.description = "Last render: " + describeRender(r);
    r.caption = insetCaption(r);
    r.enlargedCaption = enlargedCaption(r);
    // A failed snapshot gets here as well: the image exists and only the file is missing.
    lastRender = r;
    if (status == RenderStatus::snapshotFailed) return;  // its line is the last message
    if (snapshotNote_) {
        post(MessageKind::info, *snapshotNote_);
    } else if (!pendingRequest_.saveImage) {
        post(MessageKind::info, "rendered " + describeRender(r) + "; not saved (\"Sav(e) Image\" is off)");
    } else {
        post(MessageKind::info, "rendered " + describeRender(r));
    }
}

RenderStatus StatusArea::reportRender(const RenderRequest& request, const SceneStamp& scene,
                                      const std::function<RenderStatus(const RenderHooks&)>& job) {
    RenderHooks hooks;
    // The hook captures this object, so the job must not keep it beyond the object's life. It has
    // to fire before the job returns, because endRender reads the note.
    hooks.onSnapshot = [this](bool written, const std::string& path) { snapshot(written, path); };
    beginRender(request, scene);
    const RenderStatus status = job(hooks);
    endRender(status);
    return status;
}

std::string logText(const StatusArea& status) {
    std::string text;
    for (const StatusMessage& m : status.log) text += m.text + '\n';
    return text;
}

SceneStamp stampScene(const ModelList& models, unsigned meshLoads) {
    SceneStamp s;
    s.meshLoads = meshLoads;
    size_t k = 0;
    for (size_t i = 0; i < 2; ++i) {
        if (i >= models.size() || models[i] == nullptr) {
            // Skips the absent model's nine values, so the mesh's always start at index 9, whether
            // or not there is a world model.
            k += 9;
            continue;
        }
        for (const Vec3* v : {&models[i]->position, &models[i]->rotation, &models[i]->scale}) {
            s.values[k++] = v->x;
            s.values[k++] = v->y;
            s.values[k++] = v->z;
        }
    }
    return s;
}

// Takes as many whole words per line as fit. With a width of 10 and one unit per character,
// "render 21.8 ms" gives "render" and "21.8 ms", as "render 21.8" would need 11.
std::vector<std::string_view> wrapAtBlanks(std::string_view text, float width,
                                           const std::function<float(std::string_view)>& measure) {
    std::vector<std::string_view> lines;
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    size_t start = 0;
    while (start < text.size()) {
        while (start < text.size() && isBlank(text[start])) ++start;
        // Blanks left over after the last word make no line of their own.
        if (start >= text.size()) break;
        // The longest run of whole words from `start` that fits.
        size_t end = start, fits = std::string_view::npos;
        while (end < text.size()) {
            size_t wordEnd = end;
            while (wordEnd < text.size() && isBlank(text[wordEnd])) ++wordEnd;
            while (wordEnd < text.size() && !isBlank(text[wordEnd])) ++wordEnd;
            // Measured from the line's start each time, so the blanks between words count towards
            // the width.
            if (measure(text.substr(start, wordEnd - start)) > width) break;
            fits = end = wordEnd;
        }
        if (fits == std::string_view::npos) {
            // The first word alone is too wide: break it after a separator of a path, else
            // after the last character that fits (at least one).
            size_t wordEnd = start;
            while (wordEnd < text.size() && !isBlank(text[wordEnd])) ++wordEnd;
            // Starting one past `start` guarantees progress: even a width of 0 takes one
            // character, and the outer loop ends.
            size_t cut = start + 1, atSeparator = 0;
            for (size_t k = start + 1; k <= wordEnd; ++k) {
                if (measure(text.substr(start, k - start)) > width) break;
                cut = k;
                if (text[k - 1] == '/' || text[k - 1] == '\\') atSeparator = k;
            }
            // With a width of 8, "/usr/share/x" fits up to "/usr/sha"; the last separator in that
            // stretch moves the cut back to "/usr/", and "share/x" follows.
            if (atSeparator > start && cut < wordEnd) cut = atSeparator;
            end = cut;
        }
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// ---- ConsoleTee ------------------------------------------------------------------------

ConsoleTee::~ConsoleTee() {
    // The stream is not given its old buffer back here, so it must no longer use this one when the
    // tee is destroyed.
    if (!line_.empty() && onLine_) onLine_(line_);
}

// A line may arrive over several calls: "Time " and then "12\n" are handed on as one line, "Time
// 12", with line_ holding the unfinished part.
void ConsoleTee::take(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) {
        if (s[i] != '\n') {
            line_.push_back(s[i]);
            continue;
        }
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        // Swapped out first: a handler that prints again starts a new line.
        const std::string line = std::exchange(line_, std::string());
        // The view points at a local string and is valid only during the call; a handler that
        // keeps the text must copy it, as consoleLine does.
        if (onLine_) onLine_(line);
    }
}

// The tee sets up no put area, so single characters come here one by one. An eof argument writes
// nothing and reports success.
ConsoleTee::int_type ConsoleTee::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    const int_type result = target_->sputc(c);
    take(&c, 1);
    return result;
}

std::streamsize ConsoleTee::xsputn(const char* s, std::streamsize n) {
    const std::streamsize written = target_->sputn(s, n);
    // Takes all n bytes even if the target accepted fewer, so the log stays whole when the real
    // output fails; the caller still gets the target's count.
    take(s, n);
    return written;
}

// Flushes the target only. An unfinished line stays in line_ until its newline comes.
int ConsoleTee::sync() { return target_->pubsync(); }

void teeConsoleIntoStatus() {
    // Never freed: the streams may be written during static destruction.
    static ConsoleTee* out = nullptr;
    static ConsoleTee* err = nullptr;
    // A second installation would wrap the first tees and log every line twice.
    if (out != nullptr) return;
    out = new ConsoleTee(std::cout.rdbuf(),
                         [](std::string_view l) { shell().status.consoleLine(l, MessageKind::info); });
    err = new ConsoleTee(std::cerr.rdbuf(),
                         [](std::string_view l) { shell().status.consoleLine(l, MessageKind::error); });
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
}

}  // namespace meshtrace
