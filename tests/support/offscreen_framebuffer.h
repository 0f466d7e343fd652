// A framebuffer object to draw into on a context without a surface (the EGL
// surfaceless context of the GL tests): RGBA8 colour and a 24-bit depth buffer.
#pragma once

#include <epoxy/gl.h>

namespace meshtrace {

namespace testsupport {

struct OffscreenFramebuffer {
    GLuint fbo = 0;
    GLuint renderbuffers[2] = {0, 0};  // colour, depth

    // Makes and binds the framebuffer of width x height; false when the driver finds it
    // incomplete (it stays made: destroy() frees it).
    bool create(GLsizei width, GLsizei height) {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(2, renderbuffers);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // Frees what create() made, while its context is current.
    void destroy() {
        glDeleteRenderbuffers(2, renderbuffers);
        glDeleteFramebuffers(1, &fbo);
        fbo = 0;
        renderbuffers[0] = renderbuffers[1] = 0;
    }
};

}  // namespace testsupport

}  // namespace meshtrace
