// The window's status area and log without a window: the console tee, the log's
// bound, the render report read from the render job's own lines, refusals, loads,
// the staleness of the inset, and the inset's layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/inset.h"
#include "app/status.h"
#include "tests/support/fake_models.h"

using namespace meshtrace;

namespace {

struct Lines {
    std::vector<std::string> got;
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view l) { got.emplace_back(l); };
    }
};

TEST(ConsoleTee, PassesEveryByteOnAndHandsOverWholeLines) {
    std::ostringstream terminal;
    Lines lines;
    {
        ConsoleTee tee(terminal.rdbuf(), lines.sink());
        std::ostream out(&tee);
        out << "# of Faces    : " << 110 << '\n';
        out << "Time taken to render : " << 21.8 << " miliseconds" << std::endl;
        out << "split ";
        out.put('a');
        out << "cross writes\r\n";  // CRLF: the CR is not part of the line
        out << "\n";                 // an empty line is handed over as one
        out << "no end of line";
        EXPECT_EQ(lines.got.size(), 4u);
    }  // the open line goes at the end
    EXPECT_EQ(terminal.str(),
              "# of Faces    : 110\nTime taken to render : 21.8 miliseconds\nsplit across writes\r\n\nno end of line");
    const std::vector<std::string> expected = {"# of Faces    : 110", "Time taken to render : 21.8 miliseconds",
                                               "split across writes", "", "no end of line"};
    EXPECT_EQ(lines.got, expected);
}

TEST(Status, LogKeepsTheLatest200AndTheLastMessage) {
    StatusArea s;
    for (int i = 0; i < 250; ++i) s.post(i % 3 == 0 ? MessageKind::error : MessageKind::info, std::to_string(i));
    ASSERT_EQ(s.log.size(), LOG_CAPACITY);
    EXPECT_EQ(s.log.front().text, "50");
    EXPECT_EQ(s.log.back().text, "249");
    EXPECT_EQ(s.messagesPosted, 250u);
    ASSERT_TRUE(s.last);
    EXPECT_EQ(s.last->text, "249");
    EXPECT_EQ(s.last->kind, MessageKind::error);  // 249 = 3 x 83
    EXPECT_EQ(s.log[1].kind, MessageKind::error);  // "51"
    EXPECT_EQ(s.log[2].kind, MessageKind::info);   // "52"
    // Empty console lines (the render's closing one) are not messages.
    s.consoleLine("", MessageKind::info);
    EXPECT_EQ(s.messagesPosted, 250u);
}

TEST(Status, ReadableDurations) {
    const struct {
        double ms;
        const char* text;
    } cases[] = {
        {0.0, "0 ms"},           {0.0004, "< 0.001 ms"},   {0.041447, "0.0414 ms"}, {1.0, "1 ms"},
        {18.7274, "18.7 ms"},    {999.4, "999 ms"},        {999.6, "1 s"},          {1520.0, "1.52 s"},
        {12345.0, "12.3 s"},     {59940.0, "59.9 s"},      {59960.0, "1 min 00 s"}, {125000.0, "2 min 05 s"},
        {3725000.0, "62 min 05 s"}, {-1.0, "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(readableDuration(c.ms), c.text) << c.ms;
}

RenderRequest request(int w, int h, int mode, int threads, bool save) {
    RenderRequest r;
    r.pixelsX = w;
    r.pixelsY = h;
    r.renderMode = static_cast<RenderMode>(mode);
    r.threadCount = threads;
    r.saveImage = save;
    return r;
}

// What the render job prints for a BIH render, fed as the tee hands it over.
void printBihRender(StatusArea& s) {
    for (const char* line : {"# of Faces    : 110", "# of Vertices : 72", "Time taken to build BIH Tree : 0.041447 miliseconds",
                             "Time taken to render : 1520.5 miliseconds", ""})
        s.consoleLine(line, MessageKind::info);
}

// The BVH and Embree renders print their own build lines, which the report reads
// as it reads the BIH's.
TEST(Status, TheBuildLinesOfEveryModeFillTheReport) {
    const struct {
        int mode;
        const char* buildLine;
        const char* described;
    } cases[] = {
        {3, "Time taken to build BVH : 0.52 miliseconds", "BVH, 400 x 200, 1 thread, build 0.52 ms, render 21.8 ms"},
        {4, "Time taken to build Embree scene : 3.25 miliseconds",
         "Embree, 400 x 200, 1 thread, build 3.25 ms, render 21.8 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buildLine);
        StatusArea s;
        s.beginRender(request(400, 200, c.mode, 1, false), SceneStamp{});
        for (const char* line : {"# of Faces    : 110", "# of Vertices : 72", c.buildLine,
                                 "Time taken to render : 21.8 miliseconds", ""})
            s.consoleLine(line, MessageKind::info);
        s.endRender(RenderStatus::ok);
        ASSERT_TRUE(s.lastRender);
        EXPECT_EQ(describeRender(*s.lastRender), c.described);
    }
}

TEST(Status, TheHeatmapLineGivesTheTopOfTheScaleOrWhyThereIsNone) {
    RenderDisplay d;
    EXPECT_EQ(heatmapLine(d), "");
    d.heatmapShown = true;
    d.heatmapTop = 1234;
    EXPECT_EQ(heatmapLine(d), "Cost heatmap: 1234 at the top of the scale (inner nodes and triangle tests, all rays of a pixel)");
    d = RenderDisplay{};
    d.costNote = "Embree gives no counts: the inset shows the image";  // static text, as the render job's
    EXPECT_EQ(heatmapLine(d), "Cost heatmap: Embree gives no counts: the inset shows the image");
}

TEST(Status, ARenderIsReportedFromItsOwnConsoleLines) {
    StatusArea s;
    s.beginRender(request(400, 200, 2, 2, true), SceneStamp{});
    printBihRender(s);
    s.snapshot(true, "shots/20261222114017.png");
    s.endRender(RenderStatus::ok);
    ASSERT_TRUE(s.lastRender);
    const RenderReport& r = *s.lastRender;
    EXPECT_EQ(r.mode, RenderMode::bih);
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 200);
    EXPECT_EQ(r.threads, 2);
    EXPECT_EQ(r.faces, 110u);
    EXPECT_EQ(r.vertices, 72u);
    EXPECT_DOUBLE_EQ(r.buildMs.value_or(-1), 0.041447);
    EXPECT_DOUBLE_EQ(r.renderMs.value_or(-1), 1520.5);
    EXPECT_EQ(describeRender(r), "BIH, 400 x 200, 2 threads, build 0.0414 ms, render 1.52 s");
    EXPECT_EQ(insetCaption(r), "BIH 400 x 200, 1.52 s");
    EXPECT_EQ(r.description, "Last render: " + describeRender(r));
    EXPECT_EQ(r.caption, insetCaption(r));
    ASSERT_TRUE(s.last);
    // Named with its whole path: where the working directory is, is not obvious.
    EXPECT_EQ(s.last->text, "snapshot written: " + (std::filesystem::current_path() / "shots/20261222114017.png").string());
    // Every printed line is in the log, in order, then the snapshot.
    ASSERT_EQ(s.log.size(), 5u);
    EXPECT_EQ(s.log[0].text, "# of Faces    : 110");
    EXPECT_EQ(s.log[3].text, "Time taken to render : 1520.5 miliseconds");

    // The preview prints no times; an unsaved render says why there is no file.
    s.beginRender(request(64, 48, 0, 1, false), SceneStamp{});
    s.consoleLine("# of Faces    : 110", MessageKind::info);
    s.consoleLine("# of Vertices : 72", MessageKind::info);
    s.endRender(RenderStatus::ok);
    EXPECT_EQ(describeRender(*s.lastRender), "Fast preview, 64 x 48, 1 thread, untimed");
    EXPECT_EQ(insetCaption(*s.lastRender), "Fast preview 64 x 48");
    EXPECT_EQ(s.last->text, "rendered Fast preview, 64 x 48, 1 thread, untimed; not saved (\"Sav(e) Image\" is off)");

    // It prints nothing, but the window hands over its measured time; the other modes
    // keep the time of their printed line.
    s.beginRender(request(64, 48, 0, 1, false), SceneStamp{});
    s.endRender(RenderStatus::ok, false, 17.4);
    EXPECT_EQ(describeRender(*s.lastRender), "Fast preview, 64 x 48, 1 thread, render 17.4 ms");
    EXPECT_EQ(insetCaption(*s.lastRender), "Fast preview 64 x 48, 17.4 ms");
    s.beginRender(request(64, 48, 2, 1, false), SceneStamp{});
    s.consoleLine("Time taken to render : 30.9 miliseconds", MessageKind::info);
    s.endRender(RenderStatus::ok, false, 5.0);
    EXPECT_EQ(describeRender(*s.lastRender), "BIH, 64 x 48, 1 thread, render 30.9 ms");
}

TEST(Status, ARefusedOrFailedGenerateKeepsTheLastRenderAndSaysSo) {
    StatusArea s;
    // Before any render there is no inset to speak of.
    s.beginRender(request(-50, 200, 2, 1, true), SceneStamp{});
    s.consoleLine("\"#x pixels\" must be at least 1", MessageKind::error);
    s.endRender(RenderStatus::invalidRequest);
    EXPECT_FALSE(s.lastRender);
    EXPECT_EQ(s.last->text, "Generate refused: \"#x pixels\" must be at least 1");
    EXPECT_EQ(s.last->kind, MessageKind::error);

    s.beginRender(request(400, 200, 2, 1, true), SceneStamp{});
    printBihRender(s);
    s.snapshot(true, "shots/a.png");
    s.endRender(RenderStatus::ok);

    s.beginRender(request(-50, 200, 1, 1, true), SceneStamp{});
    s.consoleLine("\"#x pixels\" must be at least 1", MessageKind::error);
    s.endRender(RenderStatus::invalidRequest);
    ASSERT_TRUE(s.lastRender);
    EXPECT_EQ(s.lastRender->width, 400);
    EXPECT_EQ(s.lastRender->mode, RenderMode::bih);
    EXPECT_EQ(s.last->text,
              "Generate refused: \"#x pixels\" must be at least 1; the inset still shows the previous render");
    EXPECT_EQ(s.log.back().text, "\"#x pixels\" must be at least 1");  // as printed, once
    EXPECT_EQ(s.log.back().kind, MessageKind::error);

    s.beginRender(request(30000, 30000, 2, 1, true), SceneStamp{});
    s.consoleLine("not enough memory for a render of 30000 x 30000 pixels; nothing was rendered", MessageKind::error);
    s.endRender(RenderStatus::allocationFailed);
    EXPECT_EQ(s.lastRender->width, 400);
    EXPECT_EQ(s.last->text.rfind("Generate failed: not enough memory", 0), 0u) << s.last->text;

    // A snapshot that could not be written: the render stands, its line is the last message.
    s.beginRender(request(20, 10, 2, 1, true), SceneStamp{});
    printBihRender(s);
    s.consoleLine("cannot write snapshot \"shots/b.png\": Permission denied", MessageKind::error);
    s.snapshot(false, "shots/b.png");
    s.endRender(RenderStatus::snapshotFailed);
    EXPECT_EQ(s.lastRender->width, 20);
    EXPECT_EQ(s.last->text, "cannot write snapshot \"shots/b.png\": Permission denied");
    EXPECT_EQ(s.last->kind, MessageKind::error);

    // A cancelled render: its one line is the last message, the inset stays the last render's.
    s.beginRender(request(640, 480, 1, 2, true), SceneStamp{});
    s.consoleLine("Render cancelled", MessageKind::info);
    s.endRender(RenderStatus::cancelled);
    EXPECT_EQ(s.lastRender->width, 20);
    EXPECT_EQ(s.last->text, "Render cancelled");
}

TEST(Status, LoadsNameTheFileAndKeepTheLastGoodOne) {
    testsupport::FakeMesh mesh;
    mesh.faceCount = 12;
    mesh.vertexCount = 8;
    StatusArea s;
    s.beginLoad();
    s.endLoad("Models/cube2.m", true, &mesh);
    EXPECT_EQ(s.meshPath, "Models/cube2.m");
    EXPECT_EQ(s.meshFaces, 12u);
    EXPECT_EQ(s.meshLoads, 1u);
    EXPECT_EQ(s.meshLine, "cube2.m: 12 faces, 8 vertices");
    EXPECT_EQ(s.last->text, "loaded \"Models/cube2.m\": 12 faces, 8 vertices");
    EXPECT_EQ(s.last->kind, MessageKind::info);

    // A file with faults loads; the loader's lines are in the log and the last message points there.
    s.beginLoad();
    s.consoleLine("mesh file \"bad.m\": 2 faces name a missing vertex, first on line 9", MessageKind::error);
    mesh.faceCount = 3;
    s.endLoad("bad.m", true, &mesh);
    EXPECT_EQ(s.meshLoads, 2u);
    EXPECT_EQ(s.last->text, "loaded \"bad.m\": 3 faces, 8 vertices, with 1 problem (see the Log)");
    EXPECT_EQ(s.last->kind, MessageKind::error);

    // A missing relative file: the loader's line and the folder it was looked for in.
    s.beginLoad();
    s.consoleLine("cannot open mesh file \"nope.m\": No such file or directory", MessageKind::error);
    s.endLoad("nope.m", false, &mesh);
    EXPECT_EQ(s.meshPath, "bad.m");
    EXPECT_EQ(s.meshFaces, 3u);
    EXPECT_EQ(s.meshLoads, 2u);
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(s.last->text,
              "cannot open mesh file \"nope.m\": No such file or directory (working directory " + cwd + ")");
    EXPECT_EQ(s.last->kind, MessageKind::error);
    EXPECT_EQ(s.log.back().text, "\"nope.m\" was looked for in " + cwd);
}

// A new render takes a stale "Generate refused" (or "failed") line off the status area:
// it says nothing of the render under way. Other messages stay until the render's own.
TEST(Status, ANewRenderClearsAStaleRefusal) {
    StatusArea s;
    s.beginRender(request(-50, 200, 2, 1, true), SceneStamp{});
    s.consoleLine("\"#x pixels\" must be at least 1", MessageKind::error);
    s.endRender(RenderStatus::invalidRequest);
    ASSERT_TRUE(s.last);
    s.beginRender(request(200, 200, 2, 1, true), SceneStamp{});
    EXPECT_FALSE(s.last) << "the refusal of the earlier press is gone while the new render runs";
    printBihRender(s);
    s.endRender(RenderStatus::ok, true);
    EXPECT_EQ(s.last->text, "rendered BIH, 200 x 200, 1 thread, build 0.0414 ms, render 1.52 s");
    EXPECT_EQ(insetCaption(*s.lastRender), "BIH heatmap 200 x 200, 1.52 s") << "the caption says it is the heatmap";

    s.post(MessageKind::info, "snapshot written: /tmp/x.png");
    s.beginRender(request(200, 200, 2, 1, true), SceneStamp{});
    ASSERT_TRUE(s.last);
    EXPECT_EQ(s.last->text, "snapshot written: /tmp/x.png");
}

// A load's advice (a mesh shown far smaller or larger than framed) follows its message.
TEST(Status, ALoadsAdviceFollowsItsMessage) {
    testsupport::FakeMesh mesh;
    mesh.faceCount = 12;
    mesh.vertexCount = 8;
    StatusArea s;
    s.beginLoad();
    s.endLoad("bunny.m", true, &mesh, "the mesh is shown 19 times smaller than the view: Home (\"Fit view\") frames it");
    EXPECT_EQ(s.last->text, "loaded \"bunny.m\": 12 faces, 8 vertices; the mesh is shown 19 times smaller than the "
                            "view: Home (\"Fit view\") frames it");
    EXPECT_EQ(s.log.back().text, s.last->text);
}

// Status lines break at blanks only: a number such as "3.85" or a message's words are
// never cut (ImGui's own wrapping breaks after '.'); a word longer than a line breaks
// after a path's '/', else where it must. One unit per character here.
TEST(Status, LinesWrapAtBlanksAndNeverCutANumber) {
    const auto chars = [](std::string_view t) { return static_cast<float>(t.size()); };
    const struct {
        const char* text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"Last render: BIH, 200 x 200, render 3.85 s", 20, {"Last render: BIH,", "200 x 200, render", "3.85 s"}},
        {"render 3.85 s", 9, {"render", "3.85 s"}},
        {"render 3.85 s", 100, {"render 3.85 s"}},
        {"  two  blanks  ", 6, {"two", "blanks"}},
        {"loaded \"/home/user/meshes/bunny.m\": 69630 faces", 14,
         {"loaded", "\"/home/user/", "meshes/", "bunny.m\":", "69630 faces"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"ab", 0.5f, {"a", "b"}},
        {"", 10, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (std::string_view line : wrapAtBlanks(c.text, c.width, chars)) got.emplace_back(line);
        EXPECT_EQ(got, c.lines) << c.text << " at " << c.width;
    }
}

// "Copy" takes every message of the Log, one per line.
TEST(Status, TheLogsTextForTheClipboard) {
    StatusArea s;
    s.post(MessageKind::info, "one");
    s.post(MessageKind::error, "two");
    EXPECT_EQ(logText(s), "one\ntwo\n");
}

TEST(Status, TheRenderIsStaleOnceTheMeshOrTheViewChanges) {
    testsupport::FakeWorld world;
    testsupport::FakeMesh mesh;
    ModelList models = {&world, &mesh};
    StatusArea s;
    EXPECT_FALSE(s.renderIsStale(stampScene(models, 0)));  // no render, nothing to mark
    s.beginRender(request(20, 10, 2, 1, false), stampScene(models, 0));
    s.endRender(RenderStatus::ok);
    EXPECT_FALSE(s.renderIsStale(stampScene(models, 0)));
    const struct {
        const char* name;
        void (*change)(testsupport::FakeWorld&, testsupport::FakeMesh&);
    } changes[] = {
        {"world turned", [](auto& w, auto&) { w.addRotation(0.5f, 0, 0); }},
        {"world moved", [](auto& w, auto&) { w.addTranslation(0, 0, 0.1f); }},
        {"world scaled", [](auto& w, auto&) { w.addScale(0.01f, 0.01f, 0.01f); }},
        {"mesh turned", [](auto&, auto& m) { m.addRotation(0, 1, 0); }},
        {"mesh moved", [](auto&, auto& m) { m.addTranslation(0.1f, 0, 0); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        world.restart();
        mesh.restart();
        c.change(world, mesh);
        EXPECT_TRUE(s.renderIsStale(stampScene(models, 0)));
    }
    world.restart();
    mesh.restart();
    EXPECT_FALSE(s.renderIsStale(stampScene(models, 0)));
    EXPECT_TRUE(s.renderIsStale(stampScene(models, 1))) << "a new mesh, even at the same transform";
}

TEST(Inset, KeepsTheRenderAspectInAThirdOfTheShorterSideAndIsNeverLarger) {
    const struct {
        int viewW, viewH;
        uint32_t imageW, imageH;
        int w, h;
    } cases[] = {
        {774, 768, 200, 200, 200, 200},    // smaller than the box: pixel for pixel
        {774, 768, 400, 200, 256, 128},    // box 256: wide
        {774, 768, 200, 400, 128, 256},    // tall
        {774, 768, 1600, 1200, 256, 192},  // the 4 : 3 render is no longer squeezed into a square
        {550, 600, 1600, 1200, 183, 137},  // box 183 after a resize to 800 x 600
        {774, 768, 256, 256, 256, 256},
        {774, 768, 10000, 1, 256, 1},      // never thinner than a pixel
        {2, 2, 50, 50, 1, 1},              // a tiny view still gets a pixel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.imageW) + "x" + std::to_string(c.imageH) + " in " + std::to_string(c.viewW) +
                     "x" + std::to_string(c.viewH));
        const InsetLayout l = insetLayout(c.viewW, c.viewH, c.imageW, c.imageH);
        EXPECT_EQ(l.width, c.w);
        EXPECT_EQ(l.height, c.h);
        EXPECT_EQ(l.x + l.width, c.viewW - INSET_MARGIN) << "against the right edge";
        EXPECT_EQ(l.y, INSET_MARGIN) << "at the top";
    }
    const InsetLayout none = insetLayout(774, 768, 0, 0);
    EXPECT_EQ(none.width, 0);
}

}  // namespace
