// The window program: one GLUT window with the 3-D preview on the left and the
// control panel (Dear ImGui) docked along the right edge.
#include <epoxy/gl.h>
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <imgui.h>
#include <imgui_impl_glut.h>
#include <imgui_impl_opengl2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/file_browser.h"
#include "app/file_browser_imgui.h"
#include "app/imgui_input.h"
#include "app/inset.h"
#include "app/panel_imgui.h"
#include "app/shell.h"
#include "app/status.h"
#include "scene/scene_setup.h"
#include "trace/render_job.h"

namespace {

constexpr const char* WINDOW_TITLE = "Mesh Loader & BIH Ray Tracing. By Quellan";

void printUsage(const char* program) {
    std::printf(
        "Usage: %s [MESH]\n"
        "Shows a triangle mesh above a floor grid and ray traces the same view. MESH is read by its\n"
        "extension, in any case: .obj, .ply, .stl, .off, .gltf, .glb, and the .m text format for\n"
        "every other one.\n"
        "Without an argument it loads Models/cube2.m from the working directory; only the first\n"
        "argument is used.\n"
        "Keys: g x p l h f w v a s c toggle the panel's checkboxes, m e toggle OpenMP and saving,\n"
        "r o b pick the render mode, Home frames the mesh (\"Fit view\"), Esc quits. Mouse: left drag\n"
        "turns the mesh, middle drag moves it, right drag scales the scene, the wheel moves along the\n"
        "view; with Ctrl alone the left and middle drags and the wheel act on the whole scene.\n"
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

void drawRenderInsetCaption() {
    ShellState& sh = shell();
    if (!sh.renderDisplay.imageShown || !sh.status.lastRender) return;
    drawInsetCaption(sh.status.lastRender->caption.c_str(), currentInset(), renderIsStale());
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
    drawFileList(static_cast<float>(viewWidth()), static_cast<float>(std::min(PANEL_WIDTH, width)),
                 static_cast<float>(height));
    ImGui::Render();
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    onPanelFrameEnd();

    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
}

void onDisplay() {
    ShellState& sh = shell();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glColor3f(1, 0, 1);
    sh.modelList[0]->draw();  // leaves the world transform on the modelview matrix
    sh.modelList[1]->draw();
    // Over the scene, in view pixels; the matrices are restored.
    if (sh.renderDisplay.imageShown) drawRenderInset();
    drawPanelFrame();
    pollFileChooser();
    glutPostRedisplay();
    glutSwapBuffers();
    glFlush();
}

void initScene(const std::string& path) {
    ShellState& s = shell();
    s.navMode = NAV_NONE;
    s.usePerspective = 1;
    applyFixedGlState();
    s.scene = std::make_unique<SceneObjects>();
    shell().status.beginLoad();
    populateScene(*s.scene, path);
    s.modelList = s.scene->models();
    // A mesh model that holds buffers has loaded: every load that reads its file uploads.
    shell().status.endLoad(path, s.scene->mesh.buffers[0] != 0, &s.scene->mesh);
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

void initPanelToolkit() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no persisted state besides the snapshots
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    addPanelGlyphs();
    ImGui_ImplGLUT_Init();
    ImGui_ImplOpenGL2_Init();
}

// "Generate" fires inside the panel's frame, before ImGui draws it from client
// arrays; the mesh's export leaves its vertex and index buffer objects bound, so
// the bindings (none, in the frame) are put back as they were.
void render(const RenderRequest& request) {
    ShellState& sh = shell();
    GLint arrayBuffer = 0, elementBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    sh.status.reportRender(request, stampScene(sh.modelList, sh.status.meshLoads), [&](const RenderHooks& hooks) {
        const RenderStatus status = startRender(sh.modelList, request, sh.renderDisplay, hooks, std::cout, std::cerr);
        std::cout.flush();
        return status;
    });
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(argv[0]);
        return 0;
    }

    // From here on the window's status area and log see every console line too.
    teeConsoleIntoStatus();
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(1024, 768);
    glutInitWindowPosition(0, 0);
    glutCreateWindow(WINDOW_TITLE);

    glutDisplayFunc(onDisplay);
    installInputRouting(PANEL_WIDTH);

    ShellHooks& hooks = shell().hooks;
    hooks.viewportArea = viewportArea;
    hooks.applyReshape = applyReshape;
    hooks.readModelview = readModelview;
    hooks.render = render;
    hooks.exitProgram = [](int status) {
        releaseWindowObjects();
        std::exit(status);
    };
    glutCloseFunc(releaseWindowObjects);

    initPanelToolkit();
    buildPanel();

    initScene(argc == 1 ? hostPath("Models\\cube2.m") : hostPath(argv[1]));
    glutMainLoop();
    return 0;
}
