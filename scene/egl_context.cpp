/*
 * Brings up an OpenGL context through EGL with no window or drawing surface, and tears it down
 * again. Creation runs in a fixed order: display, initialise, bind the OpenGL API, pick a config
 * if one is needed, create the context, make it current. A step that fails after initialisation
 * undoes the earlier ones itself, because the owning object is built only at the end.
 */
#include "scene/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

namespace meshtrace {

namespace {

// Matches whole space-separated names: a plain substring search would find "EGL_KHR_image" inside
// "EGL_KHR_image_base". A null list, which eglQueryString returns on failure, counts as having no
// extensions.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// eglGetError reports the latest EGL call on this thread and resets the code, so call this once,
// directly after the failing call.
std::string eglErrorText(const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string(what) + " failed (EGL error " + code + ")";
}

EGLDisplay openDisplay() {
    // Surfaceless Mesa needs no X server and no render node permissions beyond
    // what software rendering needs; fall back to the default display.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay) {
            EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (d != EGL_NO_DISPLAY) return d;
        }
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

} // namespace

Result<std::unique_ptr<EglContext>> EglContext::create() {
    EGLDisplay display = openDisplay();
    if (display == EGL_NO_DISPLAY) return fail("no EGL display");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return fail(eglErrorText("eglInitialize"));
    // The error is read before the cleanup, which would replace it.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        Failure failed = fail(eglErrorText("eglBindAPI(EGL_OPENGL_API)"));
        eglTerminate(display);
        return failed;
    }

    // The scene draws with fixed-function lighting, display lists and client
    // arrays: a compatibility profile context is required.
    EGLConfig config = nullptr;
    // With this extension a context needs no config, and the null `config` passed on below is the
    // value that says so.
    const bool noConfig = hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context");
    if (!noConfig) {
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
        EGLint found = 0;
        if (!eglChooseConfig(display, want, &config, 1, &found) || found < 1) {
            Failure failed = fail(eglErrorText("eglChooseConfig (desktop OpenGL)"));
            eglTerminate(display);
            return failed;
        }
    }
    const EGLint compatibility[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                    EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, compatibility);
    // Second try without the profile request, for drivers that refuse the attribute; an error
    // reported below belongs to this attempt.
    if (context == EGL_NO_CONTEXT) context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) {
        Failure failed = fail(eglErrorText("eglCreateContext (compatibility profile)"));
        eglTerminate(display);
        return failed;
    }
    // Both surfaces are absent, so this succeeds only where the display supports surfaceless
    // contexts.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        Failure failed = fail(eglErrorText("eglMakeCurrent without a surface"));
        eglDestroyContext(display, context);
        eglTerminate(display);
        return failed;
    }

    std::unique_ptr<EglContext> result(new EglContext());
    result->display_ = display;
    result->context_ = context;
    return result;
}

// Unbinds first, since EGL defers destroying a context that is still current. Unbinding affects
// only the calling thread, so destroy the object on the thread where its context is current.
EglContext::~EglContext() {
    auto display = static_cast<EGLDisplay>(display_);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(context_));
    eglTerminate(display);
}

}  // namespace meshtrace
