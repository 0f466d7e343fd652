#include "app/panel_imgui.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/shell.h"
#include "app/status.h"

namespace meshtrace {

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

// Colour of error messages in the status area and the log.
const ImVec4 ERROR_COLOUR(1.0f, 0.42f, 0.36f, 1.0f);
const ImVec4 DIM_COLOUR(0.6f, 0.6f, 0.6f, 1.0f);

// The control's sentence once the pointer has rested on it (its label or its
// field, the last item drawn) for TOOLTIP_DELAY seconds, so that passing over the
// panel does not flash tooltips.
constexpr double TOOLTIP_DELAY = 0.5;

void tooltip(const Control& c) {
    if (c.tooltip.empty() || !ImGui::IsItemHovered()) return;
    static const Control* resting = nullptr;
    static int lastFrame = -2;
    static double since = 0.0;
    const int frame = ImGui::GetFrameCount();
    if (resting != &c || lastFrame < frame - 1) {
        resting = &c;
        since = ImGui::GetTime();
    }
    lastFrame = frame;
    if (ImGui::GetTime() - since < TOOLTIP_DELAY) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24.0f);  // a few short lines, not one across the view
    ImGui::TextUnformatted(c.tooltip.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void labelledRow(const Control& c) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(c.label.c_str());  // the tab is drawn as blank space
    tooltip(c);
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
                const bool open = ImGui::CollapsingHeader(c.label.c_str());
                tooltip(c);
                if (open) drawChildren(panel, &c);
            } else {
                const bool open = ImGui::TreeNodeEx(c.label.c_str(), ImGuiTreeNodeFlags_Framed);
                tooltip(c);
                if (open) {
                    drawChildren(panel, &c);
                    ImGui::TreePop();
                }
            }
            break;
        case ControlKind::checkbox: {
            bool ticked = c.get_int_val() != 0;
            if (ImGui::Checkbox(c.label.c_str(), &ticked)) c.userSetInt(ticked ? 1 : 0);
            tooltip(c);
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
            tooltip(c);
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
            tooltip(c);
            if (ImGui::IsItemDeactivatedAfterEdit()) c.userSetInt(value);
            break;
        }
        // Spinners are typed into like the pixel fields: a click and the keys, no
        // dragging that a slip of the pointer could change. The value follows the
        // text as it is typed.
        case ControlKind::spinnerFloat: {
            float value = c.get_float_val();
            labelledRow(c);
            if (ImGui::InputFloat("##float", &value, 0.0f, 0.0f, "%.3f")) c.userSetFloat(value);
            tooltip(c);
            break;
        }
        case ControlKind::spinnerInt: {
            int value = c.get_int_val();
            labelledRow(c);
            if (ImGui::InputInt("##int", &value, 0, 0)) c.userSetInt(value);
            tooltip(c);
            break;
        }
        case ControlKind::radioGroup: {
            int value = c.get_int_val();
            for (const auto& b : panel.controls) {
                if (b->container != &c) continue;
                ImGui::PushID(b.get());
                if (ImGui::RadioButton(b->label.c_str(), &value, b->radioValue)) c.userSetInt(value);
                tooltip(*b);
                ImGui::PopID();
            }
            break;
        }
        case ControlKind::radioButton: break;  // drawn by its group
        case ControlKind::button:
            if (ImGui::Button(c.label.c_str(), ImVec2(-1.0f, 0.0f))) c.userPress();
            tooltip(c);
            break;
    }
    ImGui::PopID();
}

void drawChildren(Panel& panel, const Control* container) {
    for (const auto& c : panel.controls)
        if (c->container == container && !c->pinned) drawControl(panel, *c);
}

void message(const StatusMessage& m) {
    if (m.kind == MessageKind::error) ImGui::PushStyleColor(ImGuiCol_Text, ERROR_COLOUR);
    ImGui::TextWrapped("%s", m.text.c_str());
    if (m.kind == MessageKind::error) ImGui::PopStyleColor();
}

// The session's messages, newest at the bottom. It opens on the newest and
// follows new ones, unless the user has scrolled up to read older ones.
void drawLog(const StatusArea& status) {
    const bool open = ImGui::CollapsingHeader("Log");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("The latest %zu messages of this session.", LOG_CAPACITY);
    static size_t seen = 0;
    static int lastShown = -2;
    const int frame = ImGui::GetFrameCount();
    if (!open) return;
    const bool opened = lastShown < frame - 1;
    lastShown = frame;
    ImGui::BeginChild("##log", ImVec2(0.0f, 200.0f), true);
    const bool atBottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    for (const StatusMessage& m : status.log) message(m);
    if (opened || (status.messagesPosted != seen && atBottom)) ImGui::SetScrollHereY(1.0f);
    seen = status.messagesPosted;
    ImGui::EndChild();
}

// While a render runs: its rows done and time so far, and "Cancel" beside them.
void drawRunningRender(const StatusArea::Running& r) {
    const float fraction = r.rows == 0 ? 0.0f : static_cast<float>(r.rowsDone) / static_cast<float>(r.rows);
    char overlay[96];
    std::snprintf(overlay, sizeof overlay, "%u / %u rows, %s", r.rowsDone, r.rows,
                  readableDuration(r.elapsedSeconds * 1000.0).c_str());
    const float cancelWidth = ImGui::CalcTextSize("Cancel").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    ImGui::ProgressBar(fraction, ImVec2(-(cancelWidth + ImGui::GetStyle().ItemSpacing.x), 0.0f), overlay);
    ImGui::SameLine();
    if (ImGui::Button("Cancel") && shell().hooks.cancelRender) shell().hooks.cancelRender();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Stops the render; nothing is shown or saved (key Delete).");
}

// The status area: the mesh, the last message, the last render.
void drawStatus(const StatusArea& status) {
    if (status.meshPath.empty()) {
        ImGui::TextColored(DIM_COLOUR, "No mesh loaded");
    } else {
        ImGui::TextWrapped("%s", status.meshLine.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.meshPath.c_str());
    }
    if (status.last) message(*status.last);
    if (status.lastRender) {
        ImGui::TextWrapped("%s", status.lastRender->description.c_str());
        if (status.renderIsStale(stampScene(shell().modelList, status.meshLoads)))
            ImGui::TextColored(DIM_COLOUR, "The mesh or the view has changed since.");
    } else {
        ImGui::TextColored(DIM_COLOUR, "No render yet");
    }
    const ShellState& sh = shell();
    if (status.lastRender) {
        const std::string heatmap = heatmapLine(sh.renderDisplay);
        if (!heatmap.empty()) ImGui::TextWrapped("%s", heatmap.c_str());
    }
    if (sh.chkShowHierarchy != nullptr && sh.chkShowHierarchy->get_int_val() != 0)
        ImGui::TextWrapped("%s", sh.hierarchy.statusLine(sh.spnHierarchyDepth->get_int_val()).c_str());
}

}  // namespace

void drawPanel(Panel& panel, float x, float width, float height) {
    ImGui::SetNextWindowPos(ImVec2(x, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    if (ImGui::Begin("Control panel", nullptr, flags)) {
        // The rollouts scroll; the pinned controls (Generate) and the status area
        // keep the foot of the panel, sized by what they took in the last frame.
        static float footHeight = 120.0f;
        ImGui::BeginChild("##controls", ImVec2(0.0f, -footHeight), false);
        drawChildren(panel, nullptr);
        drawLog(shell().status);
        ImGui::EndChild();
        const float footTop = ImGui::GetCursorPosY();
        for (const auto& c : panel.controls)
            if (c->pinned) drawControl(panel, *c);
        if (shell().status.running) drawRunningRender(*shell().status.running);
        ImGui::Separator();
        drawStatus(shell().status);
        footHeight = ImGui::GetCursorPosY() - footTop;
    }
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace meshtrace
