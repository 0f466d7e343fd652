// One sentence per control, shown when the pointer rests on it: what the control
// does and, for the values "Generate" reads, what range it accepts (the bounds of
// validateRenderRequest). Plain ASCII: the panel's font has no other glyphs.
#include <string>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "trace/render_context.h"

namespace meshtrace {

namespace {

// One row of the tooltip table. Container and label together form the key that describeControls
// compares with a control, and text is what that control receives. The two pointers refer to
// string literals, which live as long as the program, so rows stay valid after tips() has
// returned; a pointer into a temporary string would not.
struct Tip {
    // For a radio button this is "" as well, even when the button sits in a group, because
    // describeControls looks radio buttons up without their container.
    const char* container;  // label of the container, "" for the panel itself
    // Must equal the control's label exactly, with its shortcut brackets, padding spaces and tabs.
    // When a label changes in the panel, change it here too: a row that matches no control is
    // passed over without any message.
    const char* label;
    // An owned string rather than a pointer, since some sentences are joined at run time from the
    // depth limits or the surface's name.
    std::string text;
};

// The four surface values of "Plane" and "Object"; none is checked by "Generate".
std::string material(const std::string& sentence) { return sentence + "; \"Generate\" uses any value as it is."; }

// Builds the whole table afresh on each call: first the fixed rows, then four rows for each of the
// two surfaces. The order of the rows matters only if two share the same container and label, as
// the first of them wins.
std::vector<Tip> tips() {
    // The limits are turned into text from the constants themselves, so the tooltips follow when a
    // limit changes. With a limit of 12, for example, the sentence would end "accepts 0 to 12."
    const std::string depth = std::to_string(MAX_RAY_DEPTH_LIMIT), bihDepth = std::to_string(MAX_BIH_DEPTH_LIMIT);
    // Neighbouring literals are joined by the compiler into one sentence, so each piece has to
    // carry its own space at the break.
    std::vector<Tip> t = {
        {"", "Global Settings", "What the whole preview shares: the grid, the axes, the projection and the lighting."},
        {"Global Settings", "Show (G)rids", "Shows the grey floor grid (key g)."},
        {"Global Settings", "Show A(x)es", "Shows the axes gizmo, x red, y green and z blue (key x)."},
        {"Global Settings", "(P)erspective Proj.",
         "Switches the preview between perspective and orthographic projection; renders follow it only with \"Render the view\" ticked (key p)."},
        {"Global Settings", "Enable (L)ighting", "Lights the mesh in the preview; unlit it shows its plain colours (key l)."},
        {"", "Model", "How the mesh is drawn, and which mesh file is loaded."},
        {"Model", "Smooth S(h)ading", "Shades the mesh smoothly across its faces instead of one shade per face (key h)."},
        {"Model", "(F)illed Polygons", "Draws the mesh's faces filled (key f)."},
        {"Model", "(W)ireframe", "Draws the mesh's edges as white lines (key w)."},
        {"Model", "(V)ertices", "Draws the mesh's vertices as white points (key v)."},
        {"Model", "(A)ABB(faster,inacc.)",
         "Draws the mesh's own box in red and the box around its eight turned corners in green, quick but loose once "
         "the mesh turns (key a)."},
        {"Model", "AABB((s)lower,accu.)",
         "Draws in blue the tight box around every turned vertex, exact but it visits every vertex each frame (key s)."},
        {"Model", "(C)olor", "Colours the mesh by position, red, green and blue along x, y and z, instead of white (key c)."},
        {"Model", "File :",
         "The path of the mesh file that \"Load Model\" reads, relative to the working directory: .obj, .ply, .stl, "
         ".off, .gltf, .glb by extension, .m for any other."},
        {"Model", "Load Model", "Loads the mesh named in \"File :\"; a file that cannot be read keeps the current mesh."},
        {"Model", "Browse\u2026",
         "Picks a mesh file in the desktop's file dialog, or in a list of the folder drawn here where there is none, "
         "and loads it into \"File :\"."},
        {"Model", "Fit view", "Scales the mesh to fill 80 % of the view's height and stands it on the floor in the middle of the view; the floor, grid and axes keep their size (Home)."},
        {"", "Ray Tracing", "The surfaces, image size and limits that \"Generate\" renders with."},
        {"Ray Tracing", "Plane", "The floor plane's surface in the render; the preview does not show it."},
        {"Ray Tracing", "Object", "The mesh's surface in the render; the preview does not show it."},
        {"Ray Tracing", "#x pixels",
         "The render's width in pixels; \"Generate\" accepts 1 or more, with width x height x 3 below 2^30."},
        {"Ray Tracing", "#y pixels:",
         "The render's height in pixels; \"Generate\" accepts 1 or more, with width x height x 3 below 2^30."},
        {"Ray Tracing", "Max Ray Depth  : ",
         "How many times a ray may be reflected or refracted; \"Generate\" accepts 0 to " + depth + "."},
        {"Ray Tracing", "MaxBIHTreeDepth: ",
         "The deepest level to which the BIH build splits the triangles; \"Generate\" accepts 0 to " + bihDepth + "."},
        {"Ray Tracing", "Max Tri.In Leaf: ",
         "A BIH node with this many triangles or fewer is not split further; \"Generate\" accepts 0 or more."},
        {"Ray Tracing", "Uses Open(M)P",
         "Renders on the threads set in \"Threads\" (2 unless changed) instead of 1 (key m)."},
        {"Ray Tracing", "Threads",
         "How many threads render while \"Uses Open(M)P\" is ticked, 0 for every hardware thread; \"Generate\" "
         "accepts 0 or more."},
        {"Ray Tracing", "Sav(e) Image", "Writes each render as a PNG file into the folder shots (key e)."},
        {"Ray Tracing", "", "Which renderer \"Generate\" runs."},
        {"", "Fast P(r)ev.", "Draws only the scene's silhouette in white, on one thread and untimed (key r)."},
        {"", "W/(O) BIH", "Ray traces by testing every triangle for every ray, and prints the render time (key o)."},
        {"", "W/  (B)IH",
         "Ray traces through a BIH built for this render, and prints the build and render times (key b)."},
        {"", "W/ BVH",
         "Ray traces through an eight-wide BVH built for this render, and prints the build and render times (key n)."},
        {"", "W/ Embree",
         "Ray traces through Embree over the same faces and shading, and prints the build and render times (key k)."},
        {"Ray Tracing", "Cost and hierarchy", "Where the cost of a render goes: its heatmap, and the hierarchy's boxes."},
        {"Cost and hierarchy", "Cost heatmap",
         "Shows in the inset, instead of the image, the cost of each pixel's rays in false colour, for brute "
         "force, BIH and BVH renders (the preview and Embree give no counts)."},
        {"Cost and hierarchy", "Show hierarchy",
         "Draws over the preview the boxes of the chosen mode's BIH or BVH nodes at \"Hierarchy depth\", coloured "
         "by depth, as the render would build them now."},
        {"Cost and hierarchy", "Hierarchy depth",
         "The depth of the boxes \"Show hierarchy\" draws, from 0 (the whole scene) to the depth of the built "
         "tree."},
        {"Global Settings", "Show render frame",
         "Marks over the preview, with a thin frame, exactly what \"Generate\" will render at the #x : #y shape, "
         "and points to it where it lies beyond the view."},
        {"Ray Tracing", "Render the view",
         "Renders the preview's own projection, perspective or orthographic, at #x by #y pixels, so that the image "
         "matches the view; unticked, the tracer's fixed square camera of 53 degrees."},
        {"Cost and hierarchy", "Every depth up to it",
         "Draws the boxes of every depth from 0 to \"Hierarchy depth\" at once, each in its depth's colour."},
        {"Cost and hierarchy", "Boxes of the floor",
         "Builds the hierarchy shown over the floor's faces too, as \"Generate\" does; unticked, over the mesh's "
         "faces alone."},
        {"Cost and hierarchy", "Save heatmap",
         "Writes the heatmap the inset shows as a PNG file into the folder shots, named by the time with -heatmap."},
        {"Ray Tracing", "Generate",
         "Renders the scene with the values above, shows the image at the view's top right and prints its counts and "
         "times."},
    };
    // "Plane" and "Object" hold controls with the same four labels, so only the container in the
    // key keeps their rows apart.
    for (const char* surface : {"Plane", "Object"}) {
        // The first letter is enough to tell the two names apart. Any name not starting with P is
        // described as the mesh, so a third surface would need a case of its own here.
        const std::string of = surface[0] == 'P' ? "floor plane" : "mesh";
        // For "Plane" this gives: How much light passes through the floor plane in the render,
        // from 0 opaque to 1 clear; "Generate" uses any value as it is.
        t.push_back({surface, "Transp.   : ",
                     material("How much light passes through the " + of + " in the render, from 0 opaque to 1 clear")});
        t.push_back({surface, "Reflect.  : ", material("How much light the " + of + " mirrors in the render, from 0 to 1")});
        // The label contains a tab before its spaces; replacing it with spaces would break the
        // match with the control.
        t.push_back({surface, "Eta\t    : ",
                     material("The index of refraction of the " + of + " in the render, 1 for air and 1.5 for glass")});
        t.push_back({surface, "Shininess : ",
                     material("The exponent of the " + of + "'s highlight in the render, larger for a sharper one")});
    }
    return t;
}

}  // namespace

// Gives each control with a matching row its sentence; a control without one keeps the tooltip it
// had. The lookup uses the labels and container links as they are at the time of the call, so call
// this once the panel's controls are in place, and again if controls are added or renamed.
void describeControls(Panel& panel) {
    // Built once before the loop, so that the sentences are not put together again for every
    // control.
    const std::vector<Tip> all = tips();
    for (const auto& c : panel.controls) {
        // Radio buttons are found by their own labels, whatever group holds them.
        const std::string container =
            c->kind == ControlKind::radioButton || c->container == nullptr ? "" : c->container->label;
        // A plain search from the top for every control. A radio button labelled "W/ BVH" inside a
        // group, for instance, arrives with container "" and so finds the row {"", "W/ BVH"}.
        for (const Tip& tip : all) {
            // Both halves have to agree: the label alone would give "Object" the sentences of
            // "Plane", whose rows come first.
            if (container == tip.container && c->label == tip.label) {
                c->tooltip = tip.text;
                // The first match ends the search, so a later row with the same key would never be
                // shown.
                break;
            }
        }
    }
}

}  // namespace meshtrace
