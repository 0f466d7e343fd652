#include "app/panel_imgui.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/render_estimate.h"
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

// The panel's left edge in the window, as drawPanel was last given it.
float panelLeft = 0.0f;

// A tooltip of the last item drawn, to the left of the panel at the item's height, over
// the 3-D view: it never covers the panel's own controls or its status area.
void showTooltip(const char* text) {
    ImGui::SetNextWindowPos(ImVec2(panelLeft - 6.0f, ImGui::GetItemRectMin().y), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24.0f);  // a few short lines, not one across the view
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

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
    showTooltip(c.tooltip.c_str());
}

// Text wrapped at blanks to the width left in the window (wrapAtBlanks: ImGui's own
// wrapping also breaks after '.' and ',', which cut "3.85 s" into "3." and "85 s").
void wrappedText(const std::string& text) {
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    for (std::string_view line : wrapAtBlanks(text, width, [](std::string_view t) {
             return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
         }))
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
}

void colouredText(const ImVec4& colour, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    wrappedText(text);
    ImGui::PopStyleColor();
}

void labelledRow(const Control& c) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(c.label.c_str());  // the tab is drawn as blank space
    tooltip(c);
    ImGui::SameLine(VALUE_COLUMN);
    ImGui::SetNextItemWidth(-1.0f);
}

void drawChildren(Panel& panel, const Control* container);

// The width of the next button: the whole row but in the foot's row of pinned buttons.
float buttonWidth = -1.0f;

bool renderInHand() { return shell().backgroundRender->busy() || shell().status.question.has_value(); }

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
            const bool returned = ImGui::InputText("##text", e.buffer.data(), e.buffer.size(),
                                                   ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue,
                                                   resizeCallback, &e.buffer);
            tooltip(c);
            e.active = ImGui::IsItemActive();
            // get_text sees the text as it is typed; nothing is copied while it stays the same.
            if (e.active && std::strcmp(e.buffer.data(), c.get_text()) != 0) c.set_text(e.buffer.data());
            if (returned) {
                c.userSubmit(e.buffer.data());  // Return: "File :" loads what it names
            } else if (ImGui::IsItemDeactivatedAfterEdit()) {
                c.userCommitText(e.buffer.data());
            }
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
        case ControlKind::button: {
            // "Generate" stays where it is while a render is in hand, and takes no click.
            const bool disabled = c.id == ID_GENERATE && renderInHand();
            if (disabled) ImGui::BeginDisabled();
            if (ImGui::Button(c.label.c_str(), ImVec2(buttonWidth, 0.0f))) c.userPress();
            if (disabled) ImGui::EndDisabled();
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && disabled) {
                showTooltip("A render is running: \"Cancel\" beside the progress bar stops it (key Delete).");
            } else {
                tooltip(c);
            }
            break;
        }
    }
    ImGui::PopID();
}

void drawChildren(Panel& panel, const Control* container) {
    for (const auto& c : panel.controls)
        if (c->container == container && !c->pinned) drawControl(panel, *c);
}

void message(const StatusMessage& m) {
    if (m.kind == MessageKind::error) {
        colouredText(ERROR_COLOUR, m.text);
    } else {
        wrappedText(m.text);
    }
}

// The session's messages, newest at the bottom, in the child window being drawn. It
// opens on the newest and follows new ones, unless the user has scrolled up to read
// older ones (then it stays where they are).
void logBody(const StatusArea& status, bool opened, size_t& seen) {
    const bool atBottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    for (const StatusMessage& m : status.log) message(m);
    if (opened || (status.messagesPosted != seen && atBottom)) ImGui::SetScrollHereY(1.0f);
    seen = status.messagesPosted;
}

// The Log in a window of its own over the 3-D view, which the user can move and resize.
bool logLarger = false;

void logButtons(const StatusArea& status, bool inLargerWindow) {
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    if (ImGui::Button("Copy", ImVec2(inLargerWindow ? 0.0f : half, 0.0f))) ImGui::SetClipboardText(logText(status).c_str());
    if (ImGui::IsItemHovered()) showTooltip("Copies every message of the Log to the clipboard, one per line.");
    ImGui::SameLine();
    if (ImGui::Button(logLarger ? "Close larger" : "Open larger", ImVec2(inLargerWindow ? 0.0f : -1.0f, 0.0f)))
        logLarger = !logLarger;
    if (ImGui::IsItemHovered())
        showTooltip(logLarger ? "Closes the larger Log." : "Opens the Log in a larger window over the view, to move and resize.");
}

void drawLog(const StatusArea& status) {
    const bool open = ImGui::CollapsingHeader("Log");
    if (ImGui::IsItemHovered()) showTooltip(("The latest " + std::to_string(LOG_CAPACITY) + " messages of this session.").c_str());
    static size_t seen = 0;
    static int lastShown = -2;
    const int frame = ImGui::GetFrameCount();
    if (!open) return;
    const bool opened = lastShown < frame - 1;
    lastShown = frame;
    logButtons(status, false);
    ImGui::BeginChild("##log", ImVec2(0.0f, 200.0f), true, ImGuiWindowFlags_HorizontalScrollbar);
    logBody(status, opened, seen);
    ImGui::EndChild();
}

// The larger Log, drawn after the panel (over the view) while it is open.
void drawLargerLog(const StatusArea& status, float viewWidth, float height) {
    static size_t seen = 0;
    static bool wasOpen = false;
    if (!logLarger) {
        wasOpen = false;
        return;
    }
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(std::max(200.0f, viewWidth - 20.0f), std::max(150.0f, height * 0.6f)),
                             ImGuiCond_Appearing);
    bool keep = true;
    if (ImGui::Begin("Log##larger", &keep, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse)) {
        logButtons(status, true);
        ImGui::BeginChild("##largerlog", ImVec2(0.0f, 0.0f), true, ImGuiWindowFlags_HorizontalScrollbar);
        logBody(status, !wasOpen, seen);
        ImGui::EndChild();
    }
    ImGui::End();
    wasOpen = true;
    if (!keep) logLarger = false;
}

// While a render runs: its rows done, time so far and about how long is left, and
// "Cancel" beside them.
void drawRunningRender(const StatusArea::Running& r) {
    const float fraction = r.rows == 0 ? 0.0f : static_cast<float>(r.rowsDone) / static_cast<float>(r.rows);
    std::string overlay = std::to_string(r.rowsDone) + " / " + std::to_string(r.rows) + " rows, " +
                          readableDuration(r.elapsedSeconds * 1000.0);
    const double left = secondsLeft(r.estimateSeconds, r.elapsedSeconds, r.rowsDone, r.rows);
    if (left >= 0.0) overlay += ", " + aboutDuration(left) + " left";
    const float cancelWidth = ImGui::CalcTextSize("Cancel").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    ImGui::ProgressBar(fraction, ImVec2(-(cancelWidth + ImGui::GetStyle().ItemSpacing.x), 0.0f), overlay.c_str());
    if (ImGui::IsItemHovered()) showTooltip(overlay.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Cancel") && shell().hooks.cancelRender) shell().hooks.cancelRender();
    if (ImGui::IsItemHovered()) showTooltip("Stops the render; nothing is shown or saved (key Delete).");
}

const ImVec4 QUESTION_COLOUR(1.0f, 0.85f, 0.35f, 1.0f);

// A long render waits for an answer: the question, and its two buttons.
void drawQuestion(const std::string& question) {
    colouredText(QUESTION_COLOUR, question);
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    const auto answer = shell().hooks.answerRender;
    if (ImGui::Button("Render", ImVec2(half, 0.0f)) && answer) answer(true);
    if (ImGui::IsItemHovered()) showTooltip("Starts the render as estimated (Return).");
    ImGui::SameLine();
    if (ImGui::Button("Don't render", ImVec2(-1.0f, 0.0f)) && answer) answer(false);
    if (ImGui::IsItemHovered()) showTooltip("Leaves the render unstarted (Esc).");
}

// The status area: the mesh, the last message, the last render.
void drawStatus(const StatusArea& status) {
    if (status.meshPath.empty()) {
        colouredText(DIM_COLOUR, "No mesh loaded");
    } else {
        ImGui::BeginGroup();
        wrappedText(status.meshLine);
        ImGui::EndGroup();
        if (ImGui::IsItemHovered()) showTooltip(status.meshPath.c_str());
    }
    if (status.last) message(*status.last);
    if (status.lastRender) {
        wrappedText(status.lastRender->description);
        if (status.renderIsStale(stampScene(shell().modelList, status.meshLoads)))
            colouredText(DIM_COLOUR, "The mesh or the view has changed since.");
    } else {
        colouredText(DIM_COLOUR, "No render yet");
    }
    const ShellState& sh = shell();
    if (status.lastRender) {
        const std::string heatmap = heatmapLine(sh.renderDisplay);
        if (!heatmap.empty()) wrappedText(heatmap);
    }
    if (sh.chkShowHierarchy != nullptr && sh.chkShowHierarchy->get_int_val() != 0)
        wrappedText(sh.hierarchy.statusLine(sh.spnHierarchyDepth->get_int_val()));
}

}  // namespace

void drawPanel(Panel& panel, float x, float width, float height) {
    panelLeft = x;
    ImGui::SetNextWindowPos(ImVec2(x, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    if (ImGui::Begin("Control panel", nullptr, flags)) {
        // The rollouts scroll; the pinned controls (Generate) and the status area
        // keep the foot of the panel, sized by what they took in the last frame.
        // The foot, from the top: the status area, the running render's progress (or the
        // question about a long one), and the row of "Generate" and "Fit view" last, so
        // that nothing below it can move it.
        static float footHeight = 120.0f;
        ImGui::BeginChild("##controls", ImVec2(0.0f, -footHeight), false);
        drawChildren(panel, nullptr);
        drawLog(shell().status);
        ImGui::EndChild();
        const float footTop = ImGui::GetCursorPosY();
        ImGui::Separator();
        drawStatus(shell().status);
        if (shell().status.running) drawRunningRender(*shell().status.running);
        if (shell().status.question) drawQuestion(*shell().status.question);
        std::vector<Control*> pinned;
        for (const auto& c : panel.controls)
            if (c->pinned) pinned.push_back(c.get());
        // The first of the row ("Generate") takes 60 % of it, the rest share the others.
        const float row = ImGui::GetContentRegionAvail().x, gap = ImGui::GetStyle().ItemSpacing.x;
        for (size_t k = 0; k < pinned.size(); ++k) {
            if (k > 0) ImGui::SameLine();
            const float others = static_cast<float>(pinned.size() - 1);
            buttonWidth = pinned.size() == 1 ? -1.0f
                          : k == 0           ? std::floor((row - gap * others) * 0.6f)
                          : k + 1 == pinned.size() ? -1.0f
                                                   : std::floor((row - gap * others) * 0.4f / others);
            drawControl(panel, *pinned[k]);
        }
        buttonWidth = -1.0f;
        footHeight = ImGui::GetCursorPosY() - footTop;
    }
    ImGui::End();
    ImGui::PopStyleVar();
    drawLargerLog(shell().status, x, height);
}

}  // namespace meshtrace
