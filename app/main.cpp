// The window program: one GLUT window with the 3-D preview on the left and the
// control panel (Dear ImGui) docked along the right edge.
#include <epoxy/gl.h>
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <imgui.h>
#include <imgui_impl_glut.h>
#include <imgui_impl_opengl2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/desktop_clipboard.h"
#include "app/file_browser.h"
#include "app/file_browser_imgui.h"
#include "app/fit_view.h"
#include "app/hierarchy_overlay.h"
#include "app/imgui_input.h"
#include "app/inset.h"
#include "app/panel_imgui.h"
#include "app/render_estimate.h"
#include "app/render_frame.h"
#include "app/shell.h"
#include "app/status.h"
#include "app/view_overlays.h"
#include "scene/scene_setup.h"
#include "trace/background_render.h"
#include "trace/render_job.h"

namespace meshtrace {

namespace {

constexpr const char* WINDOW_TITLE = "Mesh Loader & BIH Ray Tracing. By Quellan";

void printUsage(const char* program) {
    std::printf(
        "Usage: %s [--fit] [MESH]\n"
        "Shows a triangle mesh above a floor grid and ray traces the same view. MESH is read by its\n"
        "extension, in any case: .obj, .ply, .stl, .off, .gltf, .glb, and the .m text format for\n"
        "every other one.\n"
        "Without a mesh it loads Models/cube2.m from the working directory; only the first mesh\n"
        "named is used, and \"File :\" shows it.\n"
        "  --fit   frames the mesh at start-up as Home does: it stands on the floor and fills 80 %%\n"
        "          of the view's height (a mesh shown far smaller or larger says Home frames it).\n"
        "Keys: g x p l h f w v a s c toggle the panel's checkboxes, m e toggle OpenMP and saving,\n"
        "r o b n k pick the render mode, Return renders like \"Generate\", Delete cancels a render, Home\n"
        "frames the mesh (\"Fit view\"), Esc quits. A render runs in the background, with a progress\n"
        "bar and \"Cancel\" in the panel.\n"
        "Mouse: left drag turns the mesh, middle drag moves it, right drag scales the scene, the\n"
        "wheel moves along the view; with Ctrl alone the left and middle drags and the wheel act on\n"
        "the whole scene.\n"
        "Counts, timings and errors go to standard output and standard error, and also to the\n"
        "status area at the foot of the panel and its Log.\n",
        program);
}

// "Models\cube2.m" and other backslash paths name the same file with '/' here,
// unless a file with the literal name exists.
std::string hostPath(std::string path) {
    if (path.find('\\') == std::string::npos) return path;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The part of the window that the panel strip does not cover.
void viewportArea(int& x, int& y, int& w, int& h) {
    x = 0;
    y = 0;
    w = viewWidth();
    h = std::max(0, glutGet(GLUT_WINDOW_HEIGHT));
}

void applyReshape(const ReshapeSetup& s) {
    glViewport(0, 0, s.viewportWidth, s.viewportHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (s.perspective) {
        gluPerspective(PERSPECTIVE_FOVY, s.aspect, NEAR_PLANE, FAR_PLANE);
    } else {
        glOrtho(-s.orthoHalfWidth, s.orthoHalfWidth, -s.orthoHalfHeight, s.orthoHalfHeight, NEAR_PLANE, FAR_PLANE);
    }
    // The projection is kept; only the viewport shrinks to the panel-free area.
    int x, y, w, h;
    viewportArea(x, y, w, h);
    glViewport(x, y, w, h);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

bool readModelview(Mat4& m) {
    glGetFloatv(GL_MODELVIEW_MATRIX, m.m);
    return true;
}

// The inset of the last render, where the current view puts it.
InsetLayout currentInset() {
    ShellState& sh = shell();
    int x = 0, y = 0, w = 0, h = 0;
    viewportArea(x, y, w, h);
    return insetLayout(w, h, sh.renderDisplay.imageWidth, sh.renderDisplay.imageHeight);
}

bool renderIsStale() { return shell().status.renderIsStale(stampScene(shell().modelList, shell().status.meshLoads)); }

void drawRenderInset() {
    int x = 0, y = 0, w = 0, h = 0;
    viewportArea(x, y, w, h);
    drawInset(shell().renderDisplay.imageTexture, currentInset(), w, h, renderIsStale());
}

// The last render enlarged to the whole view (ShellState::renderEnlarged).
InsetLayout currentEnlarged() {
    ShellState& sh = shell();
    int x = 0, y = 0, w = 0, h = 0;
    viewportArea(x, y, w, h);
    return enlargedLayout(w, h, sh.renderDisplay.imageWidth, sh.renderDisplay.imageHeight);
}

bool clickInView(int x, int y) {
    ShellState& sh = shell();
    if (sh.renderEnlarged) {
        sh.renderEnlarged = false;
        return true;
    }
    if (!sh.renderDisplay.imageShown || !layoutContains(currentInset(), x, y)) return false;
    sh.renderEnlarged = true;
    return true;
}

// Over the preview: the render frame, the heatmap's colour bar, the hierarchy's legend.
void drawViewOverlays() {
    ShellState& sh = shell();
    if (sh.renderEnlarged && sh.renderDisplay.imageShown) return;
    int x = 0, y = 0, w = 0, h = 0;
    viewportArea(x, y, w, h);
    if (sh.chkRenderFrame != nullptr && sh.chkRenderFrame->get_int_val() != 0 && sh.modelList.size() >= 2) {
        const int px = sh.txtPixelsX->get_int_val(), py = sh.txtPixelsY->get_int_val();
        // The camera of the request "Generate" would send now, as the render job takes it.
        const RenderFrame frame = renderFrame(renderCamera(readRenderRequest()), currentViewShape(),
                                              -static_cast<double>(sh.modelList[0]->position.z));
        const std::string label = std::to_string(px) + " x " + std::to_string(py);
        drawRenderFrame(frame, w, h, label.c_str());
    }
    if (sh.renderDisplay.imageShown && sh.renderDisplay.heatmapShown)
        drawHeatmapBar(currentInset(), sh.renderDisplay.heatmapTop);
    if (sh.chkShowHierarchy != nullptr && sh.chkShowHierarchy->get_int_val() != 0 && sh.hierarchy.built()) {
        const bool upTo = sh.chkHierarchyUpTo != nullptr && sh.chkHierarchyUpTo->get_int_val() != 0;
        drawHierarchyLegend(sh.hierarchy.treeDepth(), sh.hierarchy.clampDepth(sh.spnHierarchyDepth->get_int_val()),
                            upTo, h);
    }
}

void drawRenderInsetCaption() {
    ShellState& sh = shell();
    if (!sh.renderDisplay.imageShown || !sh.status.lastRender) return;
    if (sh.renderEnlarged) {
        drawEnlargedCaption(sh.status.lastRender->enlargedCaption.c_str());
        return;
    }
    drawInsetCaption(sh.status.lastRender->caption.c_str(), currentInset(), renderIsStale());
}

// "Show hierarchy": the merged eye-space scene, exported as "Generate" exports it (the
// export leaves the mesh's buffer objects bound: the bindings are put back).
bool collectHierarchyScene(HierarchyScene& scene, std::string& error) {
    ShellState& sh = shell();
    GLint arrayBuffer = 0, elementBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    // The scene is the same for every mode and image; only the BIH's two limits (part of
    // the overlay's key) are checked as "Generate" checks them.
    RenderRequest request = readRenderRequest();
    request.renderMode = RenderMode::bih;
    request.pixelsX = request.pixelsY = 1;
    request.maxRayDepth = 0;
    request.threadCount = 1;
    request.costHeatmap = false;
    request.saveImage = false;
    request.uploadTexture = false;
    RenderHooks hooks;
    hooks.onMergedScene = [&scene](const TraceVertex* v, uint32_t vertexCount, const TraceFace* f,
                                   uint32_t faceCount) {
        scene.vertices.assign(v, v + vertexCount);
        scene.faces.assign(f, f + faceCount);
    };
    std::ostringstream refusal;
    std::unique_ptr<RenderWork> work;
    prepareRender(sh.modelList, request, hooks, refusal, work);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
    if (work != nullptr) return true;
    error = refusal.str();
    if (const size_t end = error.find('\n'); end != std::string::npos) error.resize(end);
    return false;
}

// The boxes as line boxes in eye space (identity modelview under the view's
// projection), over everything drawn so far: no depth test, no lighting.
// With several depths at once, a child's box shares its outer sides with its parent's;
// each depth is drawn a little inside the one above it (`insetPerDepth` of the first
// box's diagonal), so that every depth's colour shows.
void drawHierarchy(const std::vector<HierarchyBox>& boxes, bool severalDepths) {
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glLineWidth(1.0f);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    constexpr float INSET_PER_DEPTH = 0.003f;
    const float inset = severalDepths && !boxes.empty() ? INSET_PER_DEPTH * length(boxes[0].hi - boxes[0].lo) : 0.0f;
    glBegin(GL_LINES);
    for (const HierarchyBox& b : boxes) {
        const std::array<float, 3> c = hierarchyDepthColour(b.depth);
        glColor3f(c[0], c[1], c[2]);
        // Never more than a quarter of the box's own side: a small deep box keeps its shape.
        const float d = inset * static_cast<float>(b.depth);
        const float dx = std::min(d, 0.25f * (b.hi.x - b.lo.x)), dy = std::min(d, 0.25f * (b.hi.y - b.lo.y)),
                    dz = std::min(d, 0.25f * (b.hi.z - b.lo.z));
        const float x[2] = {b.lo.x + dx, b.hi.x - dx}, y[2] = {b.lo.y + dy, b.hi.y - dy}, z[2] = {b.lo.z + dz, b.hi.z - dz};
        // The four edges along each axis.
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                glVertex3f(x[0], y[i], z[j]);
                glVertex3f(x[1], y[i], z[j]);
                glVertex3f(x[i], y[0], z[j]);
                glVertex3f(x[i], y[1], z[j]);
                glVertex3f(x[i], y[j], z[0]);
                glVertex3f(x[i], y[j], z[1]);
            }
        }
    }
    glEnd();
    glPopMatrix();
    glPopAttrib();
}

// The panel on top of the finished 3-D frame. The ImGui backend draws from client
// arrays, so no buffer object may be bound meanwhile; it restores its own state
// and the matrices, so the world transform stays on the modelview matrix.
void drawPanelFrame() {
    GLint arrayBuffer = 0, elementBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGLUT_NewFrame();  // also begins the ImGui frame
    onPanelFrameBegin();
    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    drawPanel(shell().panel, static_cast<float>(viewWidth()), static_cast<float>(std::min(PANEL_WIDTH, width)),
              static_cast<float>(height));
    drawRenderInsetCaption();
    drawViewOverlays();
    drawFileList(static_cast<float>(viewWidth()), static_cast<float>(std::min(PANEL_WIDTH, width)),
                 static_cast<float>(height));
    ImGui::Render();
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    onPanelFrameEnd();

    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
}

// "Browse…": the file chosen in the panel's list loads after the frame that drew
// it, and zenity's answer is looked for every 100 ms while its dialog is open
// (frames are drawn on demand, so a timer keeps asking); a load asks for frames.
bool chooserTimerArmed = false;

void pollChooser(int fromTimer) {
    if (fromTimer) chooserTimerArmed = false;
    if (pollFileChooser()) requestFrames();
    if (fileChooserWaiting() && !chooserTimerArmed) {
        chooserTimerArmed = true;
        glutTimerFunc(100, pollChooser, 1);
    }
}

void onDisplay() {
    ShellState& sh = shell();
    // Before the frame: a build of the hierarchy exports the scene through the matrices.
    glLoadIdentity();
    const std::vector<HierarchyBox>* hierarchy = refreshHierarchy(collectHierarchyScene);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glColor3f(1, 0, 1);
    if (sh.renderEnlarged && sh.renderDisplay.imageShown) {
        int x = 0, y = 0, w = 0, h = 0;
        viewportArea(x, y, w, h);
        drawEnlarged(sh.renderDisplay.imageTexture, currentEnlarged(), w, h);
    } else {
        sh.modelList[0]->draw();  // leaves the world transform on the modelview matrix
        sh.modelList[1]->draw();
        if (hierarchy != nullptr)
            drawHierarchy(*hierarchy, sh.chkHierarchyUpTo != nullptr && sh.chkHierarchyUpTo->get_int_val() != 0);
        // Over the scene, in view pixels; the matrices are restored.
        if (sh.renderDisplay.imageShown) drawRenderInset();
    }
    drawPanelFrame();
    pollChooser(0);
    glutSwapBuffers();
    glFlush();
    onFrameDrawn();  // the next frame only when something asks for it
}

void initScene(const std::string& path, bool fit) {
    ShellState& s = shell();
    s.navMode = NAV_NONE;
    s.usePerspective = 1;
    applyFixedGlState();
    s.scene = std::make_unique<SceneObjects>();
    shell().status.beginLoad();
    populateScene(*s.scene, path);
    s.modelList = s.scene->models();
    // "File :" names the mesh of the command line, so that Return there loads it again.
    s.txtFile->set_text(path);
    // A mesh model that holds buffers has loaded: every load that reads its file uploads.
    const bool loaded = s.scene->mesh.buffers[0] != 0;
    if (loaded && fit) fitView();
    // Framed by --fit, a mesh needs no advice; else one shown far too small or large gets it.
    const std::optional<std::string> advice = loaded && !fit ? framingHint() : std::nullopt;
    shell().status.endLoad(path, loaded, &s.scene->mesh, advice.value_or(""));
}

// Frees what the window made while its GL context is still current: the scene objects
// (the mesh's buffer objects), the inset's texture and the panel toolkit. Called on Esc
// and when the window is closed; a second call finds nothing left.
void releaseWindowObjects() {
    ShellState& s = shell();
    s.modelList.clear();
    s.scene.reset();
    if (s.renderDisplay.imageTexture != 0) glDeleteTextures(1, &s.renderDisplay.imageTexture);
    s.renderDisplay = RenderDisplay{};
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplGLUT_Shutdown();
        ImGui::DestroyContext();
    }
}

// The window's clipboard: ImGui keeps its own copy (pasting into "File :"), and the
// desktop's clipboard gets it through xclip where the desktop has it.
std::string clipboardText;

const char* getClipboard(void*) { return clipboardText.c_str(); }

void setClipboard(void*, const char* text) {
    clipboardText = text;
    copyToDesktopClipboard(clipboardText);
}

void initPanelToolkit() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no persisted state besides the snapshots
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking cursor would keep an idle window drawing
    io.GetClipboardTextFn = getClipboard;
    io.SetClipboardTextFn = setClipboard;
    ImGui::StyleColorsDark();
    addPanelGlyphs();
    ImGui_ImplGLUT_Init();
    ImGui_ImplOpenGL2_Init();
}

// A brute-force render whose estimate is long waits here, prepared, for the answer to
// the status area's question (answerRender).
struct WaitingRender {
    std::unique_ptr<RenderWork> work;
    RenderRequest request;
    double estimateSeconds = 0.0;
};
WaitingRender waiting;

// ---- The render in the background ------------------------------------------------
//
// "Generate" assembles the render at the press, from the view and the panel as they
// are, and hands it to a worker thread; the window goes on drawing and taking input.
// A timer watches it: the progress bar while it runs, and once it has ended, on this
// thread, its console lines, the inset and the snapshot. What the user changes in
// the meantime reaches only the next render.

// Ten progress frames a second: enough to watch, while the preview's redraw (a
// large mesh on software OpenGL) takes little from the render's threads.
constexpr unsigned RENDER_POLL_MS = 100;

RenderHooks statusHooks() {
    RenderHooks hooks;
    hooks.onSnapshot = [](bool written, const std::string& path) { shell().status.snapshot(written, path); };
    hooks.onCost = [](const RenderCost& cost) {
        if (shell().runningRequest.costHeatmap && cost.structureCounted) keepHeatmap(cost);
    };
    return hooks;
}

// The render has ended (or was cancelled): its lines, texture and snapshot.
void finishBackgroundRender() {
    ShellState& sh = shell();
    std::unique_ptr<RenderWork> work = sh.backgroundRender->take();
    sh.status.running.reset();
    if (work == nullptr) return;
    RenderStatus status = RenderStatus::cancelled;
    if (work->cancelled) {
        std::cout << "Render cancelled" << std::endl;
    } else {
        glutSetWindow(sh.window);
        printRenderCounts(*work, std::cout);
        status = finishRender(*work, sh.runningRequest, sh.renderDisplay, statusHooks(), std::cout, std::cerr);
        std::cout.flush();
        // The heatmap kept is the one the inset shows, if it shows one.
        if ((status == RenderStatus::ok || status == RenderStatus::snapshotFailed) && !sh.renderDisplay.heatmapShown)
            sh.heatmap = ShownHeatmap{};
    }
    sh.status.endRender(status, sh.renderDisplay.heatmapShown, sh.renderDisplay.previewMilliseconds);
    requestFrames();
}

void pollBackgroundRender(int /*value*/) {
    BackgroundRender& background = *shell().backgroundRender;
    if (!background.busy()) return;
    if (background.finished()) {
        finishBackgroundRender();
        return;
    }
    shell().status.running =
        StatusArea::Running{background.rowsDone(), background.rows(), background.elapsedSeconds()};
    requestFrames(1);
    glutTimerFunc(RENDER_POLL_MS, pollBackgroundRender, 0);
}

// Cancels the running render and waits for its pixel loop, which stops within a
// pixel; a BIH build in progress finishes first, and then the timer ends it.
void cancelRender() {
    BackgroundRender& background = *shell().backgroundRender;
    if (!background.busy()) return;
    background.cancel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!background.finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (background.finished()) finishBackgroundRender();
}

// Esc, or the window closed: a running render is cancelled and waited for.
void stopRenderForExit() {
    waiting = WaitingRender{};
    BackgroundRender& background = *shell().backgroundRender;
    if (!background.busy()) return;
    background.cancel();
    finishBackgroundRender();
}

// The brute force's estimate: a sample of this many pixels, or as many as this many
// seconds trace, on the window's thread before the render starts.
constexpr uint32_t ESTIMATE_PIXELS = 256;
constexpr double ESTIMATE_BUDGET_SECONDS = 0.3;

void startInBackground(std::unique_ptr<RenderWork>& work, const RenderRequest& request, double estimateSeconds) {
    ShellState& sh = shell();
    sh.runningRequest = request;
    sh.status.running = StatusArea::Running{0, work->context.settings.imageHeight, 0.0, estimateSeconds};
    sh.backgroundRender->start(work);
    glutTimerFunc(RENDER_POLL_MS, pollBackgroundRender, 0);
    requestFrames();
}

// "Generate" fires inside the panel's frame, before ImGui draws it from client
// arrays; the mesh's export leaves its vertex and index buffer objects bound, so
// the bindings (none, in the frame) are put back as they were.
void render(const RenderRequest& request) {
    ShellState& sh = shell();
    if (sh.backgroundRender->busy() || waiting.work != nullptr) {
        std::cerr << "a render is running: \"Generate\" waits until it ends or is cancelled\n";
        return;
    }
    GLint arrayBuffer = 0, elementBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    sh.status.beginRender(request, stampScene(sh.modelList, sh.status.meshLoads));
    std::unique_ptr<RenderWork> work;
    const RenderStatus prepared = prepareRender(sh.modelList, request, statusHooks(), std::cerr, work);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
    if (work == nullptr) {
        if (prepared == RenderStatus::allocationFailed) std::cout << std::endl;
        sh.status.endRender(prepared);
        return;
    }
    double estimate = 0.0;
    if (request.renderMode == RenderMode::bruteForce) {
        estimate = estimateBruteForce(work->context, ESTIMATE_PIXELS, ESTIMATE_BUDGET_SECONDS).seconds;
        if (estimate > ASK_ABOVE_SECONDS) {
            const RenderSettings& s = work->context.settings;
            sh.status.question = "The brute force tests all " + std::to_string(s.faceCount) + " faces for every ray: " +
                                 aboutDuration(estimate) + " for " + std::to_string(s.imageWidth) + " x " +
                                 std::to_string(s.imageHeight) + " pixels on " + std::to_string(s.threadCount) +
                                 (s.threadCount == 1 ? " thread" : " threads") +
                                 ". Render it? Return or \"Render\" starts it, Esc declines.";
            waiting = WaitingRender{std::move(work), request, estimate};
            requestFrames();
            return;
        }
    }
    startInBackground(work, request, estimate);
}

// The answer to the question about a long render.
void answerRender(bool start) {
    ShellState& sh = shell();
    if (waiting.work == nullptr) return;
    sh.status.question.reset();
    WaitingRender w = std::move(waiting);
    waiting = WaitingRender{};
    if (start) {
        startInBackground(w.work, w.request, w.estimateSeconds);
        return;
    }
    sh.status.endRender(RenderStatus::cancelled);
    sh.status.post(MessageKind::info, "not rendered: the brute force would have taken " + aboutDuration(w.estimateSeconds));
    requestFrames();
}

}  // namespace

int run(int argc, char** argv) {
    // --help and --fit anywhere; the first other argument names the mesh, and the rest
    // are left alone (the window loads one mesh; the usage says so).
    bool fit = false;
    const char* meshArgument = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            printUsage(argv[0]);
            return 0;
        }
        if (std::strcmp(argv[k], "--fit") == 0) {
            fit = true;
        } else if (meshArgument == nullptr) {
            meshArgument = argv[k];
        }
    }

    // From here on the window's status area and log see every console line too.
    teeConsoleIntoStatus();
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(1024, 768);
    glutInitWindowPosition(0, 0);
    shell().window = glutCreateWindow(WINDOW_TITLE);

    glutDisplayFunc(onDisplay);
    installInputRouting(PANEL_WIDTH);

    ShellHooks& hooks = shell().hooks;
    hooks.viewportArea = viewportArea;
    hooks.applyReshape = applyReshape;
    hooks.readModelview = readModelview;
    hooks.render = render;
    hooks.cancelRender = cancelRender;
    hooks.answerRender = answerRender;
    hooks.clickInView = clickInView;
    hooks.exitProgram = [](int status) {
        stopRenderForExit();
        releaseWindowObjects();
        std::exit(status);
    };
    // Closing the window ends the process (status 0) once a running render has stopped.
    glutCloseFunc([] {
        stopRenderForExit();
        releaseWindowObjects();
    });

    initPanelToolkit();
    buildPanel();

    initScene(meshArgument == nullptr ? hostPath("Models\\cube2.m") : hostPath(meshArgument), fit);
    glutMainLoop();
    return 0;
}

}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
