// A headless OpenGL context (EGL, surfaceless Mesa, compatibility profile) for the
// headless tools and the GL tests. No X server is needed.
#pragma once

#include <memory>
#include <string>

class EglContext {
public:
    // Creates and makes current a context. On failure returns null and sets `error`.
    static std::unique_ptr<EglContext> create(std::string& error);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

private:
    EglContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};
