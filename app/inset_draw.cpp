// Drawing of the inset: a textured quad in view pixels with a one-pixel frame,
// and its caption through ImGui's background list (over the view, under the panel).
#include <epoxy/gl.h>
#include <imgui.h>

#include "app/inset.h"

namespace meshtrace {

namespace {

// The picture, and its frame unless `frame` is false.
void drawPicture(unsigned texture, const InsetLayout& l, int viewWidth, int viewHeight, bool frame, bool stale) {
    if (l.width <= 0 || l.height <= 0 || viewWidth <= 0 || viewHeight <= 0) return;
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_TEXTURE_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit per pixel, y downwards from the view's top, as the layout is given.
    glOrtho(0, viewWidth, viewHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    const float x0 = static_cast<float>(l.x), y0 = static_cast<float>(l.y);
    const float x1 = x0 + static_cast<float>(l.width), y1 = y0 + static_cast<float>(l.height);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);  // image row 0 (t = 0) at the bottom
    glTexCoord2f(0, 1);
    glVertex2f(x0, y0);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y1);
    glTexCoord2f(1, 0);
    glVertex2f(x1, y1);
    glTexCoord2f(1, 1);
    glVertex2f(x1, y0);
    glEnd();
    glDisable(GL_TEXTURE_2D);

    // The frame lies just outside the picture, through pixel centres.
    if (!frame) {
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopAttrib();
        return;
    }
    const float grey = stale ? 0.45f : 0.85f;
    glColor3f(grey, grey, grey);
    glLineWidth(1.0f);
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0 - 0.5f, y0 - 0.5f);
    glVertex2f(x1 + 0.5f, y0 - 0.5f);
    glVertex2f(x1 + 0.5f, y1 + 0.5f);
    glVertex2f(x0 - 0.5f, y1 + 0.5f);
    glEnd();

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}

}  // namespace

void drawInset(unsigned texture, const InsetLayout& l, int viewWidth, int viewHeight, bool stale) {
    drawPicture(texture, l, viewWidth, viewHeight, true, stale);
}

void drawEnlarged(unsigned texture, const InsetLayout& l, int viewWidth, int viewHeight) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    drawPicture(texture, l, viewWidth, viewHeight, false, false);
    // The inset keeps the linear filter it was made with.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

void drawEnlargedCaption(const char* caption) {
    if (caption == nullptr || caption[0] == '\0') return;
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const ImVec2 size = ImGui::CalcTextSize(caption);
    const ImVec2 at(INSET_MARGIN, INSET_MARGIN);
    list->AddRectFilled(ImVec2(at.x - 3.0f, at.y - 1.0f), ImVec2(at.x + size.x + 3.0f, at.y + size.y + 1.0f),
                        IM_COL32(0, 0, 0, 170));
    list->AddText(at, IM_COL32(255, 255, 255, 255), caption);
}

void drawInsetCaption(const char* caption, const InsetLayout& l, bool stale) {
    if (l.width <= 0 || caption == nullptr || caption[0] == '\0') return;
    ImDrawList* list = ImGui::GetBackgroundDrawList();  // over the 3-D frame, under the panel and its tooltips
    const ImVec2 size = ImGui::CalcTextSize(caption);
    // Right-aligned under the picture, on a dark band so that it reads over any scene.
    const float right = static_cast<float>(l.x + l.width);
    const float top = static_cast<float>(l.y + l.height) + 3.0f;
    const ImVec2 at(right - size.x, top);
    list->AddRectFilled(ImVec2(at.x - 3.0f, at.y - 1.0f), ImVec2(right + 1.0f, at.y + size.y + 1.0f),
                        IM_COL32(0, 0, 0, 170));
    list->AddText(at, stale ? IM_COL32(140, 140, 140, 255) : IM_COL32(255, 255, 255, 255), caption);
}

}  // namespace meshtrace
