#include "app/panel_imgui.h"

#include <imgui.h>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Left edge of the value widgets of labelled rows (edit texts, spinners), from
// the window's left: wide enough for "Max Ray Depth  : " plus the rollout indent.
constexpr float VALUE_COLUMN = 136.0f;

// An edit text while ImGui edits it: a growable, zero-terminated buffer, and
// whether the field was active in the last frame (then the buffer, not the
// control, holds the newest text).
struct EditState {
    std::vector<char> buffer = std::vector<char>(256, '\0');
    bool active = false;
};
std::unordered_map<const Control*, EditState> editStates;

int resizeCallback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* buffer = static_cast<std::vector<char>*>(data->UserData);
        buffer->resize(static_cast<size_t>(data->BufSize));
        data->Buf = buffer->data();
    }
    return 0;
}

void labelledRow(const Control& c) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(c.label.c_str());  // the tab is drawn as blank space
    ImGui::SameLine(VALUE_COLUMN);
    ImGui::SetNextItemWidth(-1.0f);
}

void drawChildren(Panel& panel, const Control* container);

void drawControl(Panel& panel, Control& c) {
    ImGui::PushID(&c);
    switch (c.kind) {
        case ControlKind::rollout:
            ImGui::SetNextItemOpen(c.open, ImGuiCond_Once);
            if (c.container == nullptr) {
                if (ImGui::CollapsingHeader(c.label.c_str())) drawChildren(panel, &c);
            } else if (ImGui::TreeNodeEx(c.label.c_str(), ImGuiTreeNodeFlags_Framed)) {
                drawChildren(panel, &c);
                ImGui::TreePop();
            }
            break;
        case ControlKind::checkbox: {
            bool ticked = c.get_int_val() != 0;
            if (ImGui::Checkbox(c.label.c_str(), &ticked)) c.userSetInt(ticked ? 1 : 0);
            break;
        }
        case ControlKind::editText: {
            EditState& e = editStates[&c];
            if (!e.active) {
                const size_t n = std::strlen(c.get_text());
                if (e.buffer.size() < n + 1) e.buffer.resize(n + 1);
                std::memcpy(e.buffer.data(), c.get_text(), n + 1);
            }
            labelledRow(c);
            ImGui::InputText("##text", e.buffer.data(), e.buffer.size(), ImGuiInputTextFlags_CallbackResize,
                             resizeCallback, &e.buffer);
            e.active = ImGui::IsItemActive();
            // get_text sees the text as it is typed; nothing is copied while it stays the same.
            if (e.active && std::strcmp(e.buffer.data(), c.get_text()) != 0) c.set_text(e.buffer.data());
            if (ImGui::IsItemDeactivatedAfterEdit()) c.userCommitText(e.buffer.data());
            break;
        }
        case ControlKind::editInt: {
            int value = c.get_int_val();
            labelledRow(c);
            // Only digits and signs are accepted; no step buttons.
            if (ImGui::InputInt("##int", &value, 0, 0)) c.set_int_val(value);
            if (ImGui::IsItemDeactivatedAfterEdit()) c.userSetInt(value);
            break;
        }
        case ControlKind::spinnerFloat: {
            float value = c.get_float_val();
            labelledRow(c);
            if (ImGui::DragFloat("##float", &value, 0.01f, 0.0f, 0.0f, "%.3f")) c.userSetFloat(value);
            break;
        }
        case ControlKind::spinnerInt: {
            int value = c.get_int_val();
            labelledRow(c);
            if (ImGui::DragInt("##int", &value, 0.1f)) c.userSetInt(value);
            break;
        }
        case ControlKind::radioGroup: {
            int value = c.get_int_val();
            for (const auto& b : panel.controls) {
                if (b->container != &c) continue;
                ImGui::PushID(b.get());
                if (ImGui::RadioButton(b->label.c_str(), &value, b->radioValue)) c.userSetInt(value);
                ImGui::PopID();
            }
            break;
        }
        case ControlKind::radioButton: break;  // drawn by its group
        case ControlKind::button:
            if (ImGui::Button(c.label.c_str(), ImVec2(-1.0f, 0.0f))) c.userPress();
            break;
    }
    ImGui::PopID();
}

void drawChildren(Panel& panel, const Control* container) {
    for (const auto& c : panel.controls)
        if (c->container == container) drawControl(panel, *c);
}

}  // namespace

void drawPanel(Panel& panel, float x, float width, float height) {
    ImGui::SetNextWindowPos(ImVec2(x, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    if (ImGui::Begin("Control panel", nullptr, flags)) drawChildren(panel, nullptr);
    ImGui::End();
    ImGui::PopStyleVar();
}
