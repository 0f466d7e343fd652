// The panel model: plain controls holding values, independent of any UI toolkit.
// The window draws it with Dear ImGui (app/panel_imgui.cpp); the tests drive it
// directly. Values are read at the moment they are needed (get_*), never bound to
// live variables.
//
// Contract shared with the old GLUI panel: set_* changes a value silently; only a
// change made by the user (user* below, called by the drawing layer) invokes the
// control's callback, with the control's id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/control_ids.h"

namespace meshtrace {

enum class ControlKind {
    rollout,
    checkbox,
    editText,      // free text
    editInt,       // integer text
    spinnerFloat,
    spinnerInt,
    radioGroup,
    radioButton,
    button,
};

using ControlCallback = void (*)(int id);

class Control {
public:
    ControlKind kind;
    std::string label;       // exact text, trailing blanks and tabs included
    int id = CONTROL_NO_ID;
    Control* container;      // null: the panel itself
    int order;               // 1-based position in the order of creation
    ControlCallback callback = nullptr;
    bool open = false;       // rollouts: open when first shown
    int radioValue = 0;      // radio buttons: the group value that selects them
    std::string tooltip;     // one sentence: what the control does, what "Generate" accepts
    bool pinned = false;     // drawn at the panel's foot, always visible, whatever its container
    // Edit texts: called with the control's id when Return is pressed in the field,
    // after the edit is committed (userSubmit). Null: Return only commits.
    ControlCallback submitCallback = nullptr;

    Control(ControlKind kind, std::string label, Control* container, int order)
        : kind(kind), label(std::move(label)), container(container), order(order) {}

    int get_int_val() const { return intValue_; }
    float get_float_val() const { return floatValue_; }
    const char* get_text() const { return text_.c_str(); }

    // Silent setters: never invoke the callback. Integer and float views stay in
    // step (a float spinner's integer value is the truncated float); an integer
    // edit text also shows its value as text.
    void set_int_val(int value);
    void set_float_val(float value);
    void set_text(const std::string& text);

    // Changes made by the user through the drawing layer: set, then call back.
    void userSetInt(int value);
    void userSetFloat(float value);
    void userCommitText(const std::string& text);  // an edit text's edit is committed
    void userPress();                               // a button is clicked
    void userSubmit(const std::string& text);       // Return in an edit text: commit, then submit

private:
    void notify() const {
        if (callback != nullptr) callback(id);
    }
    int intValue_ = 0;
    float floatValue_ = 0.0f;
    std::string text_;
};

class Panel {
public:
    // Every control in the order of creation; pointers stay valid until clear().
    std::vector<std::unique_ptr<Control>> controls;

    Control* addRollout(Control* container, const std::string& label, bool open);
    Control* addCheckbox(Control* container, const std::string& label, int id, ControlCallback callback);
    Control* addEditText(Control* container, const std::string& label, ControlKind kind, ControlCallback callback);
    Control* addSpinner(Control* container, const std::string& label, ControlKind kind);
    Control* addRadioGroup(Control* container, int id, ControlCallback callback);
    Control* addRadioButton(Control* group, const std::string& label);
    Control* addButton(Control* container, const std::string& label, int id, ControlCallback callback);

    void clear() { controls.clear(); }

private:
    Control* add(ControlKind kind, const std::string& label, Control* container, int id = CONTROL_NO_ID,
                 ControlCallback callback = nullptr);
};

}  // namespace meshtrace
