// The list of "Browse…" drawn over the panel while it is shown.
#include "app/file_browser_imgui.h"

#include <imgui.h>
#include <unistd.h>

#include "app/file_browser.h"

namespace meshtrace {

void addPanelGlyphs() {
    // ImGui's own font has Latin-1 only; the ellipsis of "Browse…" comes from
    // DejaVu Sans where it is installed (else ImGui shows its fallback glyph).
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->AddFontDefault();
    static const char* const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    static const ImWchar ELLIPSIS[] = {0x2026, 0x2026, 0};
    if (::access(FONT, R_OK) != 0) return;
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.PixelSnapH = true;
    io.Fonts->AddFontFromFileTTF(FONT, 13.0f, &merge, ELLIPSIS);
}

void drawFileList(float x, float width, float height) {
    if (!fileList.shown) return;
    ImGui::SetNextWindowPos(ImVec2(x, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    ImGui::SetNextWindowFocus();
    ImGui::SetNextWindowBgAlpha(1.0f); // it covers the panel while it is shown
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    if (ImGui::Begin("Browse", nullptr, flags)) {
        ImGui::TextWrapped("Mesh files in %s", fileList.folder.c_str());
        if (!fileList.error.empty()) ImGui::TextWrapped("%s", fileList.error.c_str());
        ImGui::Separator();
        size_t chosen = fileList.entries.size();
        for (size_t k = 0; k < fileList.entries.size(); ++k) {
            ImGui::PushID(static_cast<int>(k));
            if (ImGui::Button(fileList.entries[k].name.c_str(), ImVec2(-1.0f, 0.0f))) chosen = k;
            ImGui::PopID();
        }
        ImGui::Separator();
        if (ImGui::Button("Cancel", ImVec2(-1.0f, 0.0f))) fileList.shown = false;
        // Chosen after the loop: choosing a folder lists it anew.
        if (chosen < fileList.entries.size()) fileList.choose(chosen);
    }
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace meshtrace
