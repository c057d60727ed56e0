// Widgets, resources, callbacks and the loop of the toolkit.  Every widget
// lives in this model; the drawing code only mirrors it on a display.
#include "ol_internal.h"

#include <algorithm>
#include <functional>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <time.h>

namespace {

// The class variables further down point into this table by index, for example textLineWidgetClass
// at entry 12 and ol_list_class at entry 29. Inserting or moving a row shifts the classes after
// it, so a new row belongs at the end.
_WidgetClassRec g_classes[] = {
    {"ApplicationShell", K_APPSHELL}, {"TopLevelShell", K_TOPSHELL}, {"TransientShell", K_TRANSIENT},
    {"OverrideShell", K_OVERRIDE}, {"PopupWindowShell", K_POPUP}, {"NoticeShell", K_NOTICE},
    {"FileChooserShell", K_FILECH}, {"BulletinBoard", K_BB}, {"ControlArea", K_CA}, {"Form", K_FORM},
    {"RubberTile", K_RT}, {"Caption", K_CAPTION}, {"TextLine", K_TEXTLINE}, {"TextField", K_TEXTFIELD},
    {"TextEdit", K_TEXTEDIT}, {"NumericField", K_NUMERIC}, {"StaticText", K_STATIC},
    {"AbbrevMenuButton", K_ABBREV}, {"MenuButton", K_MENUBUTTON}, {"Exclusives", K_EXCL},
    {"Nonexclusives", K_NONEXCL}, {"RectButton", K_RECT}, {"OblongButton", K_OBLONG},
    {"CheckBox", K_CHECK}, {"Slider", K_SLIDER}, {"Stub", K_STUB}, {"DrawArea", K_DRAW},
    {"ScrolledWindow", K_SCROLLED}, {"DropTarget", K_DROP}, {"FileList", K_LIST},
};

// Holds the widgets from make until destroy_tree takes them out. ol_live looks a pointer up here
// before it reads the magic number, so a pointer to a deleted widget is turned down without being
// followed.
std::set<Widget> g_live;
// Widgets without a parent. olt_reset starts from this list to tear the trees down.
std::vector<Widget> g_roots;
// Contexts in order of creation. Code that gets no usable context falls back to the last entry,
// the newest one.
std::vector<XtAppContext> g_apps;
// Keys of the form "Slider.foo" that have been reported already. olt_reset empties it, so the same
// message can appear again afterwards.
std::set<std::string> g_warned;

// The type decides how store narrows an incoming value and how many bytes fetch writes through the
// caller's pointer, so a wrong type here corrupts data on the caller's side.
struct ResSpec { const char *name; ResType type; };
// A name missing from this table is refused with a warning by store, fetch and XtAddCallback. The
// table is not per class: a slider accepts "menuPane" and simply keeps the value.
const ResSpec g_specs[] = {
    {"x", R_POS}, {"y", R_POS}, {"width", R_DIM}, {"height", R_DIM}, {"borderWidth", R_DIM},
    {"viewWidth", R_DIM}, {"viewHeight", R_DIM}, {"layoutWidth", R_INT}, {"layoutHeight", R_INT},
    {"label", R_STRING}, {"string", R_STRING}, {"caption", R_STRING}, {"title", R_STRING},
    {"iconName", R_STRING}, {"font", R_STRING}, {"rightFooterString", R_STRING},
    {"leftFooterString", R_STRING}, {"geometry", R_STRING}, {"directory", R_STRING},
    {"value", R_INT}, {"sliderMin", R_INT}, {"sliderMax", R_INT}, {"minimum", R_INT}, {"maximum", R_INT},
    {"orientation", R_INT}, {"layoutType", R_INT}, {"measure", R_INT}, {"space", R_INT},
    {"editType", R_INT}, {"charsVisible", R_INT}, {"maximumSize", R_INT}, {"pushpin", R_INT},
    {"span", R_INT}, {"depth", R_INT}, {"labelType", R_INT},
    {"underline", R_BOOL}, {"set", R_BOOL}, {"sensitive", R_BOOL}, {"mappedWhenManaged", R_BOOL},
    {"resizeCorners", R_BOOL}, {"pointerWarping", R_BOOL}, {"useSetValCallback", R_BOOL},
    {"endBoxes", R_BOOL}, {"recomputeSize", R_BOOL}, {"input", R_BOOL}, {"allowShellResize", R_BOOL},
    {"overrideRedirect", R_BOOL}, {"saveUnder", R_BOOL}, {"iconic", R_BOOL},
    {"background", R_PIXEL}, {"foreground", R_PIXEL}, {"fontColor", R_PIXEL}, {"borderColor", R_PIXEL},
    {"menuPane", R_WIDGET}, {"upperControlArea", R_WIDGET}, {"lowerControlArea", R_WIDGET},
    {"textArea", R_WIDGET}, {"controlArea", R_WIDGET}, {"emanateWidget", R_WIDGET},
    {"iconWindow", R_PTR}, {"iconPixmap", R_PTR}, {"userData", R_PTR}, {"backgroundPixmap", R_PTR},
    {"labelImage", R_PTR}, {"visual", R_PTR}, {"colormap", R_PTR}, {"iconX", R_INT}, {"iconY", R_INT},
    {"select", R_CALLBACK}, {"unselect", R_CALLBACK}, {"sliderMoved", R_CALLBACK},
    {"commitCallback", R_CALLBACK}, {"exposeCallback", R_CALLBACK}, {"dndTriggerCallback", R_CALLBACK},
    {"destroyCallback", R_CALLBACK}, {"popupCallback", R_CALLBACK}, {"popdownCallback", R_CALLBACK},
    {"inputDocumentCallback", R_CALLBACK}, {"outputDocumentCallback", R_CALLBACK},
    {"callback", R_CALLBACK}, {"verification", R_CALLBACK}, {"resizeCallback", R_CALLBACK},
};

// Linear search by text; a null result means the resource is unknown, and callers have to test for
// it. The name itself must not be null.
const ResSpec *spec_of(const char *name) {
    for (const ResSpec &s : g_specs)
        if (strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

// The insert reports whether the key is new, so the message prints once per class and resource. A
// hundred sliders with the same bad name give one line, which names the first of them.
void warn_once(Widget w, const char *res) {
    std::string key = std::string(w->cls->class_name) + "." + res;
    if (g_warned.insert(key).second)
        fprintf(stderr, "tezolit: %s \"%s\" has no resource \"%s\"\n", w->cls->class_name, w->name.c_str(), res);
}

// Writes the model and nothing else: no clamping, no redraw, no callback and no entry in the given
// set. Callers that change something visible have to ask for the redraw themselves.
void set_int(Widget w, const char *name, long v, ResType t) {
    OlRes &r = w->res[name];
    r.type = t;
    r.v = v;
}
// A null string and an empty one are kept apart through null_string. ol_str answers "" for both,
// while fetch hands out a null pointer for the first.
void set_str(Widget w, const char *name, const char *s) {
    OlRes &r = w->res[name];
    r.type = R_STRING;
    r.null_string = (s == nullptr);
    r.s = s ? s : "";
}

// Seeds the resources before the caller's arguments are applied. It writes through set_int and
// set_str, not store, so the given set stays empty and dump_one can tell a caller's label from a
// default one.
void defaults(Widget w) {
    OlKind k = w->cls->kind;
    set_int(w, "x", 0, R_POS);
    set_int(w, "y", 0, R_POS);
    set_int(w, "width", 0, R_DIM);
    set_int(w, "height", 0, R_DIM);
    set_int(w, "borderWidth", 0, R_DIM);
    set_int(w, "sensitive", 1, R_BOOL);
    set_int(w, "mappedWhenManaged", 1, R_BOOL);
    set_int(w, "background", 0xFFFFFF, R_PIXEL);
    set_int(w, "foreground", 0, R_PIXEL);
    set_int(w, "fontColor", 0, R_PIXEL);
    set_int(w, "space", 4, R_INT);
    set_int(w, "userData", 0, R_PTR);
    set_str(w, "font", "fixed");
    switch (k) {
    case K_RECT: case K_OBLONG: case K_CHECK: case K_MENUBUTTON:
        // A button that gets no label shows its widget name.
        set_str(w, "label", w->name.c_str());
        set_int(w, "set", 0, R_BOOL);
        break;
    case K_SLIDER:
        set_int(w, "value", 0, R_INT);
        set_int(w, "sliderMin", 0, R_INT);
        set_int(w, "sliderMax", 100, R_INT);
        set_int(w, "orientation", OL_VERTICAL, R_INT);
        set_int(w, "endBoxes", 1, R_BOOL);
        set_int(w, "useSetValCallback", 0, R_BOOL);
        set_int(w, "span", 0, R_INT);
        break;
    case K_TEXTLINE: case K_TEXTFIELD: case K_TEXTEDIT: case K_NUMERIC:
        set_str(w, "string", "");
        set_str(w, "caption", nullptr);
        set_int(w, "editType", OL_TEXT_EDIT, R_INT);
        set_int(w, "underline", 1, R_BOOL);
        set_int(w, "charsVisible", 0, R_INT);
        set_int(w, "maximumSize", 0, R_INT);
        // The numeric field overwrites the empty string set above with "0", so that text and value
        // agree from the start. The minimum is written as a subtraction because the literal
        // 2147483648 does not fit a 32-bit long.
        if (k == K_NUMERIC) {
            set_int(w, "value", 0, R_INT);
            set_int(w, "minimum", -2147483647L - 1, R_INT);
            set_str(w, "string", "0");
            set_int(w, "maximum", 2147483647L, R_INT);
        }
        break;
    case K_STATIC:
        set_str(w, "string", "");
        break;
    case K_CAPTION:
        set_str(w, "label", w->name.c_str());
        break;
    case K_RT: case K_CA: case K_EXCL: case K_NONEXCL:
        // The rubber tile stacks vertically by default; the other three kinds here run
        // horizontally.
        set_int(w, "orientation", k == K_RT ? OL_VERTICAL : OL_HORIZONTAL, R_INT);
        set_int(w, "layoutType", OL_FIXEDROWS, R_INT);
        set_int(w, "measure", 1, R_INT);
        break;
    // Popup windows and notices take these two extra resources and then the common shell set
    // below.
    case K_POPUP: case K_NOTICE:
        set_int(w, "pushpin", OL_OUT, R_INT);
        set_int(w, "pointerWarping", 1, R_BOOL);
        /* fall through */
    case K_APPSHELL: case K_TOPSHELL: case K_TRANSIENT: case K_OVERRIDE: case K_FILECH:
        set_str(w, "title", w->name.c_str());
        set_str(w, "iconName", w->name.c_str());
        set_int(w, "resizeCorners", 1, R_BOOL);
        set_int(w, "iconWindow", 0, R_PTR);
        set_int(w, "iconic", 0, R_BOOL);
        set_str(w, "geometry", nullptr);
        set_str(w, "rightFooterString", "");
        set_str(w, "leftFooterString", "");
        break;
    case K_SCROLLED:
        set_int(w, "viewWidth", 0, R_DIM);
        set_int(w, "viewHeight", 0, R_DIM);
        set_str(w, "rightFooterString", "");
        break;
    default:
        break;
    }
}

// Declared early because make and add_parts call each other.
Widget make(const char *name, WidgetClass cls, Widget parent, bool managed);

// With a display, the default colours are the screen's own black and white
// pixels (on an 8-bit screen white is not 0xFFFFFF).
void screen_colours(Widget w) {
    // A root widget has no context yet while make runs, so this returns without a change.
    // XtAppCreateShell calls it a second time once the context is known.
    Display *d = w->app ? w->app->dpy : nullptr;
    if (!d) return;
    const int scr = DefaultScreen(d);
    // Replaces the constants written by defaults. Arguments are applied later, so a colour chosen
    // by the caller wins over these.
    set_int(w, "background", (long)WhitePixel(d, scr), R_PIXEL);
    set_int(w, "foreground", (long)BlackPixel(d, scr), R_PIXEL);
    set_int(w, "fontColor", (long)BlackPixel(d, scr), R_PIXEL);
}

// Runs inside make, before the caller's arguments are applied. The control areas, static text and
// override shell made here have no case of their own in this switch, so the recursion through make
// stops with them.
void add_parts(Widget w) {
    // Composite widgets bring the children that callers fetch by resource.
    switch (w->cls->kind) {
    case K_POPUP: {
        Widget up = make("upper", controlAreaWidgetClass, w, true);
        Widget low = make("lower", controlAreaWidgetClass, w, true);
        set_int(up, "orientation", OL_VERTICAL, R_INT);
        // The widget pointer is carried in the integer field of the resource, and fetch casts it
        // back when a caller asks for the control area.
        set_int(w, "upperControlArea", (long)up, R_WIDGET);
        set_int(w, "lowerControlArea", (long)low, R_WIDGET);
        break;
    }
    case K_NOTICE: {
        Widget t = make("textarea", staticTextWidgetClass, w, true);
        Widget c = make("controlarea", controlAreaWidgetClass, w, true);
        set_int(w, "textArea", (long)t, R_WIDGET);
        set_int(w, "controlArea", (long)c, R_WIDGET);
        break;
    }
    case K_FILECH:
        ol_chooser_parts(w);
        break;
    case K_ABBREV: case K_MENUBUTTON: {
        // The menu hangs below its button as an unmanaged shell, since shells are shown through
        // XtPopup and not through management.
        Widget sh = make("menushell", overrideShellWidgetClass, w, false);
        // Lets close_menu_of recognise this shell when it climbs up from an item in the pane.
        sh->is_menu_shell = true;
        Widget pane = make("pane", controlAreaWidgetClass, sh, true);
        set_int(pane, "orientation", OL_VERTICAL, R_INT);
        set_int(w, "menuPane", (long)pane, R_WIDGET);
        break;
    }
    default:
        break;
    }
}

// Builds a widget in a fixed order: defaults, screen colours, registration, link to the parent,
// parts. The parent is not checked here; callers with an outside pointer test it with ol_live
// first. The managed flag is only stored, without any layout or mapping, so public creation passes
// false and calls XtManageChild afterwards.
Widget make(const char *name, WidgetClass cls, Widget parent, bool managed) {
    Widget w = new _WidgetRec;
    w->name = name ? name : "";
    w->cls = cls;
    w->parent = parent;
    w->app = parent ? parent->app : nullptr;
    defaults(w);
    screen_colours(w);
    // Registered before add_parts, because XtCreateWidget refuses a parent that ol_live does not
    // know.
    g_live.insert(w);
    if (parent) parent->kids.push_back(w);
    else g_roots.push_back(w);
    add_parts(w);
    w->managed = managed;
    return w;
}

// Converts a raw argument by its type in the table. An unknown name is reported and leaves the
// widget as it was.
void store(Widget w, const char *name, XtArgVal value) {
    const ResSpec *sp = spec_of(name);
    if (!sp) {
        warn_once(w, name);
        return;
    }
    // Marks the resource as set by the caller; dump_one prints label, string, caption and title
    // only when they are marked.
    w->given.insert(name);
    switch (sp->type) {
    case R_STRING: set_str(w, name, (const char *)value); break;
    case R_CALLBACK: {
        // A creation-time callback list ends in a null procedure.
        auto &list = w->cbs[name];
        // An argument replaces the whole list, whereas XtAddCallback appends to it.
        list.clear();
        for (XtCallbackList l = (XtCallbackList)value; l && l->callback; ++l) list.push_back({l->callback, l->closure});
        break;
    }
    case R_BOOL: set_int(w, name, value ? 1 : 0, R_BOOL); break;
    // Dimension is an unsigned 16-bit type, so a value of 65537 is stored as 1 and -1 as 65535.
    case R_DIM: set_int(w, name, (long)(Dimension)value, R_DIM); break;
    // Position is signed and 16 bits wide, so 65535 comes out as -1.
    case R_POS: set_int(w, name, (long)(Position)value, R_POS); break;
    case R_INT: set_int(w, name, (long)(int)value, R_INT); break;
    // Pixels, widgets and plain pointers are kept at full width.
    default: set_int(w, name, (long)value, sp->type); break;
    }
}

// Limits given the wrong way round are swapped first, because the nested min and max need lo <=
// hi. With sliderMin 100, sliderMax 0 and v 130 the range becomes 0 to 100 and the result is 100.
long clamp_slider(Widget w, long v) {
    long lo = ol_int(w, "sliderMin"), hi = ol_int(w, "sliderMax");
    if (hi < lo) std::swap(lo, hi);
    return std::max(lo, std::min(hi, v));
}

// Brings dependent state in line after a batch of resources was stored. The map serves as the set
// of names that the batch mentioned; the old values in it are not compared, so setting a value to
// what it was still counts as setting it.
void after_set(Widget w, const std::map<std::string, long> &before) {
    OlKind k = w->cls->kind;
    if (k == K_SLIDER) {
        // Clamping waits until the whole batch is stored, so argument order does not matter. A
        // value of 150 followed by sliderMax 200 ends as 150, although the old maximum was 100.
        long v = clamp_slider(w, ol_int(w, "value"));
        set_int(w, "value", v, R_INT);
        auto it = before.find("value");
        // A program's own change is reported only if the batch named "value" and the widget opted
        // in through useSetValCallback. A value moved merely by a new range stays silent.
        if (it != before.end() && ol_int(w, "useSetValCallback")) {
            OlSliderMovedCallbackStruct cd = {(int)v, 0};
            ol_call(w, "sliderMoved", &cd);
        }
    }
    if (k == K_NUMERIC && before.count("value")) {
        // Keeps the shown text equal to the clamped number: with maximum 50, setting 80 gives
        // value 50 and string "50".
        long v = std::max(ol_int(w, "minimum"), std::min(ol_int(w, "maximum"), ol_int(w, "value")));
        set_int(w, "value", v, R_INT);
        char buf[32];
        snprintf(buf, sizeof buf, "%ld", v);
        set_str(w, "string", buf);
    }
    // Setting one member of an Exclusives group clears the others. Their unselect callbacks do not
    // run, and clearing a button that is set leaves the group with none chosen.
    if ((k == K_RECT || k == K_CHECK) && before.count("set") && ol_int(w, "set") && w->parent &&
        w->parent->cls->kind == K_EXCL) {
        for (Widget s : w->parent->kids)
            if (s != w) set_int(s, "set", 0, R_BOOL);
    }
    olx_geometry(w);
    // A child asks its parent to redraw, while a shell or a parentless widget redraws itself.
    // Before realization nothing is drawn.
    if (w->realized) olx_redraw(w->parent && !ol_shell(w) ? w->parent : w);
}

// Stores the arguments in order, so a repeated name ends with its last value. Entries without a
// name are skipped. after_set runs even for an empty list, which may be a null pointer when n is
// 0.
void apply_args(Widget w, ArgList args, Cardinal n) {
    std::map<std::string, long> before;
    for (Cardinal i = 0; i < n; ++i) {
        if (!args[i].name) continue;
        before[args[i].name] = ol_int(w, args[i].name);
        store(w, args[i].name, args[i].value);
    }
    after_set(w, before);
}

// Walks a varargs list into an ArgList; typed args from strings become
// colours or plain values.
void collect(Widget w, va_list ap, std::vector<Arg> &out, std::vector<std::string> &keep) {
    // An entry has one of three shapes: a typed argument of four more parts, a pointer to a nested
    // list, or a plain value. A null name ends the list. Each branch has to take exactly its own
    // parts, or the following names are read from the wrong place.
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        if (strcmp(name, XtVaTypedArg) == 0) {
            const char *res = va_arg(ap, const char *);
            const char *type = va_arg(ap, const char *);
            XtArgVal val = va_arg(ap, XtArgVal);
            // The size is not used but has to be taken off the list, or it would be read as the
            // next name.
            int size = va_arg(ap, int);
            (void)size;
            const ResSpec *sp = spec_of(res);
            Arg a;
            a.name = (String)res;
            a.value = val;
            // Colour names are resolved on the widget's display if there is one, which is why the
            // widget has to exist before its arguments are collected.
            if (type && strcmp(type, XtRString) == 0 && sp && sp->type == R_PIXEL) {
                bool ok = false;
                a.value = (XtArgVal)olx_color(w ? w->app ? w->app->dpy : nullptr : nullptr, (const char *)val, &ok);
                if (!ok) {
                    fprintf(stderr, "tezolit: unknown colour \"%s\"\n", (const char *)val);
                    // The argument is dropped and the widget keeps its present colour. Its four
                    // parts are already consumed, so the loop goes on at the next name.
                    continue;
                }
            } else if (type && strcmp(type, XtRString) == 0 && sp && sp->type != R_STRING && sp->type != R_PTR) {
                // Base 0 accepts decimal, octal and hexadecimal text: "0x10" gives 16, "010" gives
                // 8. Text that does not start with a number gives 0.
                a.value = (XtArgVal)strtol((const char *)val, nullptr, 0);
            }
            out.push_back(a);
            continue;
        }
        if (strcmp(name, XtVaNestedList) == 0) {
            // Has the member order of Xt's XtTypedArg, since the caller passes an array of those.
            // The array ends at an entry with a null name, and its values are taken without
            // conversion.
            struct Typed { String name; String type; XtArgVal value; int size; };
            Typed *nested = va_arg(ap, Typed *);
            for (; nested && nested->name; ++nested) {
                Arg a;
                a.name = nested->name;
                a.value = nested->value;
                out.push_back(a);
            }
            continue;
        }
        Arg a;
        a.name = (String)name;
        a.value = va_arg(ap, XtArgVal);
        out.push_back(a);
    }
    (void)keep;
}

// Deletes the children before the widget itself. The caller must already have unlinked the widget
// from its parent or from g_roots, as XtDestroyWidget does, because nothing here touches those
// lists.
void destroy_tree(Widget w) {
    // Works on a copy, so the loop's iterators hold even if a destroy callback edits the list of
    // children.
    for (Widget k : std::vector<Widget>(w->kids)) destroy_tree(k);
    // Has to come before the widget leaves g_live, since ol_call stops at a widget that is no
    // longer live.
    ol_call(w, "destroyCallback", nullptr);
    // Drop sites keep a bare pointer to their widget, so they go before the memory does.
    ol_forget_sites(w);
    olx_destroy(w);
    g_live.erase(w);
    w->magic = 0;
    w->destroyed = true;
    delete w;
}

// One line per widget, indented by two spaces per level, with the children after their parent. A
// managed slider one level down reads as two spaces and then: Slider "gain" value=40.
std::string dump_one(Widget w, int depth) {
    std::string line(depth * 2, ' ');
    line += w->cls->class_name;
    line += " \"" + w->name + "\"";
    for (const char *r : {"label", "string", "caption", "title"}) {
        // Strings appear only when the caller set them and they are not null.
        auto it = w->res.find(r);
        if (it != w->res.end() && w->given.count(r) && !it->second.null_string) line += std::string(" ") + r + "=\"" + it->second.s + "\"";
    }
    // These numbers appear whenever the widget holds them, defaults included, so an unset check
    // box shows set=0.
    for (const char *r : {"value", "set"}) {
        auto it = w->res.find(r);
        if (it != w->res.end()) line += std::string(" ") + r + "=" + std::to_string(it->second.v);
    }
    if (!w->managed) line += " unmanaged";
    if (w->unmapped || !ol_int(w, "mappedWhenManaged", 1)) line += " unmapped";
    // A shell counts as up after XtPopup; a root shell also counts once it is realized, since it
    // needs no popup.
    if (ol_shell(w)) line += w->popped || (w->realized && !w->parent) ? " up" : " down";
    line += "\n";
    for (Widget k : w->kids) line += dump_one(k, depth + 1);
    return line;
}

// Tells whether a user could operate the widget: everything from it up to the nearest shell must
// be managed, mapped and sensitive. The walk ends at that shell with true and does not ask whether
// the shell is up, so items of a closed menu pass. olt_is_shown makes the stricter check.
bool usable(Widget w) {
    for (Widget p = w; p; p = p->parent) {
        if (ol_shell(p)) return true;
        if (!p->managed || p->unmapped || !ol_int(p, "mappedWhenManaged", 1) || !ol_int(p, "sensitive", 1)) return false;
    }
    return true;
}

}  // namespace

// ---- class records -------------------------------------------------------
#define OL_CLASS(var, idx) WidgetClass var = &g_classes[idx];
// The class pointers refer to single table entries, so comparing two pointers is enough to compare
// classes.
OL_CLASS(applicationShellWidgetClass, 0)
OL_CLASS(topLevelShellWidgetClass, 1)
OL_CLASS(transientShellWidgetClass, 2)
OL_CLASS(overrideShellWidgetClass, 3)
extern "C" {
OL_CLASS(popupWindowShellWidgetClass, 4)
OL_CLASS(noticeShellWidgetClass, 5)
OL_CLASS(fileChooserShellWidgetClass, 6)
OL_CLASS(bulletinBoardWidgetClass, 7)
OL_CLASS(controlAreaWidgetClass, 8)
OL_CLASS(formWidgetClass, 9)
OL_CLASS(rubberTileWidgetClass, 10)
OL_CLASS(captionWidgetClass, 11)
OL_CLASS(textLineWidgetClass, 12)
OL_CLASS(textFieldWidgetClass, 13)
OL_CLASS(textEditWidgetClass, 14)
OL_CLASS(numericFieldWidgetClass, 15)
OL_CLASS(staticTextWidgetClass, 16)
OL_CLASS(abbrevMenuButtonWidgetClass, 17)
OL_CLASS(menuButtonWidgetClass, 18)
OL_CLASS(exclusivesWidgetClass, 19)
OL_CLASS(nonexclusivesWidgetClass, 20)
OL_CLASS(rectButtonWidgetClass, 21)
OL_CLASS(oblongButtonWidgetClass, 22)
OL_CLASS(checkBoxWidgetClass, 23)
OL_CLASS(sliderWidgetClass, 24)
OL_CLASS(stubWidgetClass, 25)
OL_CLASS(drawAreaWidgetClass, 26)
OL_CLASS(scrolledWindowWidgetClass, 27)
OL_CLASS(dropTargetWidgetClass, 28)
}
// Points at the last row of the table and has to follow it if rows move.
WidgetClass ol_list_class = &g_classes[29];

// ---- helpers of the model ------------------------------------------------
bool ol_live(Widget w) { return w && g_live.count(w) && w->magic == 0x0171A11Au; }
OlKind ol_kind(Widget w) { return w->cls->kind; }
// Relies on the order of OlKind: the shell kinds come first and K_FILECH is the last of them. A
// new shell kind has to go before it.
bool ol_shell(Widget w) { return w->cls->kind <= K_FILECH; }
// The fallback applies only if the widget has no such entry; a stored 0 is returned as 0.
long ol_int(Widget w, const char *name, long dflt) {
    auto it = w->res.find(name);
    return it == w->res.end() ? dflt : it->second.v;
}
// A missing resource and a null string both read as "". The result is a copy, so it outlives later
// changes to the widget.
std::string ol_str(Widget w, const char *name) {
    auto it = w->res.find(name);
    return it == w->res.end() ? std::string() : it->second.s;
}
// Seconds on the monotonic clock, so a change of the system's time of day neither fires timers
// early nor delays them.
double ol_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void ol_call(Widget w, const char *name, XtPointer call_data) {
    auto it = w->cbs.find(name);
    if (it == w->cbs.end()) return;
    // A callback may add or remove callbacks, or destroy the widget.
    std::vector<OlCallback> list = it->second;
    // The copy fixes who is called: a callback added during the run waits for the next call, and
    // one removed during the run is still called this time.
    for (const OlCallback &c : list) {
        // Tested before each call, since the previous callback may have deleted the widget.
        if (!ol_live(w)) return;
        c.proc(w, c.data, call_data);
    }
}

// The order follows the pointers in g_live, not creation or stacking.
std::vector<Widget> ol_live_shells() {
    std::vector<Widget> out;
    for (Widget w : g_live)
        if (ol_shell(w)) out.push_back(w);
    return out;
}

Widget ol_widget_of_window(Window win) {
    // Widgets without a window hold 0, so a search for 0 would match one of them by accident.
    if (!win) return nullptr;
    for (Widget w : g_live)
        if (w->win == win) return w;
    return nullptr;
}

// Climbs from the parent to the nearest menu shell and closes that one. Widgets outside a menu
// find none, and XtPopdown ignores a shell that is not up.
static void close_menu_of(Widget w) {
    for (Widget p = w->parent; p; p = p->parent)
        if (p->is_menu_shell) {
            XtPopdown(p);
            return;
        }
}

// The path of a user's click. The menu closes first, so its popdown callbacks run before the
// select callback.
void ol_user_select(Widget w) {
    close_menu_of(w);
    // A popdown callback may have destroyed the widget.
    if (!ol_live(w)) return;
    OlKind k = w->cls->kind;
    bool in_excl = w->parent && w->parent->cls->kind == K_EXCL;
    if ((k == K_RECT || k == K_CHECK) && in_excl) {
        // Clicking the member already chosen changes nothing and runs no callback.
        if (ol_int(w, "set")) return;  // already the chosen one
        // The others are cleared silently; the newly chosen one alone reports, through its select
        // callback.
        for (Widget s : w->parent->kids)
            if (s != w) set_int(s, "set", 0, R_BOOL);
        set_int(w, "set", 1, R_BOOL);
        olx_redraw(w->parent);
        ol_call(w, "select", nullptr);
    } else if (k == K_RECT || k == K_CHECK) {
        // Outside a group the button toggles. State and drawing are updated before the callback,
        // so a callback that reads "set" gets the new value.
        bool now = !ol_int(w, "set");
        set_int(w, "set", now, R_BOOL);
        olx_redraw(w);
        ol_call(w, now ? "select" : "unselect", nullptr);
    } else {
        ol_call(w, "select", nullptr);
    }
}

// A user's move is reported whatever useSetValCallback says, and also when the value did not
// change. With a range of 0 to 100, a request for 140 stores and reports 100.
void ol_user_slide(Widget w, int value) {
    long v = clamp_slider(w, value);
    set_int(w, "value", v, R_INT);
    olx_redraw(w);
    OlSliderMovedCallbackStruct cd = {(int)v, 0};
    ol_call(w, "sliderMoved", &cd);
}

// ---- Xt calls --------------------------------------------------------------
extern "C" {

void XtToolkitInitialize(void) {}
void OlToolkitInitialize(XtPointer) {}

// The context stays in g_apps and belongs to the toolkit until XtDestroyApplicationContext deletes
// it.
XtAppContext XtCreateApplicationContext(void) {
    XtAppContext app = new _XtAppStruct;
    g_apps.push_back(app);
    return app;
}

void XtDestroyApplicationContext(XtAppContext app) {
    // A pointer that is not in the list is ignored, so it is not followed or deleted. Widgets keep
    // a pointer to their context, hence they should be destroyed first, as olt_reset does.
    auto it = std::find(g_apps.begin(), g_apps.end(), app);
    if (it == g_apps.end()) return;
    g_apps.erase(it);
    if (app->dpy) XCloseDisplay(app->dpy);
    delete app;
}

// The procedure runs at once with no display and an empty locale name. It is not kept, and null is
// returned in place of a previous one.
XtLanguageProc XtSetLanguageProc(XtAppContext, XtLanguageProc proc, XtPointer data) {
    if (proc) proc(nullptr, (String) "", data);
    return nullptr;
}

// The variable has to exist; its value, even an empty one, makes no difference.
static bool headless() { return getenv("TEZ_OL_HEADLESS") != nullptr; }

// Takes -display NAME out of argv; with no display to open it answers NULL.
Display *XtOpenDisplay(XtAppContext app, _Xconst _XtString display_name, _Xconst _XtString, _Xconst _XtString,
                       XrmOptionDescRec *, Cardinal, int *argc, _XtString *argv) {
    const char *name = display_name;
    if (argc && argv) {
        // Compacts argv in place and keeps the program name. From "prog -display :1 file" the name
        // becomes ":1" and argv shrinks from four entries to "prog file". A final -display without
        // a value stays in the list.
        int out = 1;
        for (int i = 1; i < *argc; ++i) {
            if (strcmp(argv[i], "-display") == 0 && i + 1 < *argc) {
                name = argv[++i];
                continue;
            }
            argv[out++] = argv[i];
        }
        if (*argc > 0) {
            *argc = out;
            // At most this writes to the slot after the last argument, so the array needs room for
            // a closing null, as the argv of main has.
            argv[out] = nullptr;
        }
    }
    // Decided after the arguments were trimmed, so -display disappears from argv in headless runs
    // as well. The context then keeps its null display and the widgets live in the model alone.
    if (headless() || (!name && !getenv("DISPLAY"))) return nullptr;
    Display *d = XOpenDisplay(name);
    if (d && app) app->dpy = d;
    return d;
}

Widget XtAppCreateShell(_Xconst _XtString name, _Xconst _XtString, WidgetClass cls, Display *dpy, ArgList args,
                        Cardinal n) {
    Widget w = make(name ? name : "shell", cls, nullptr, false);
    // Looks for the context that owns the display. If several match, the last one is used; with no
    // match the newest context stands in below.
    for (XtAppContext a : g_apps)
        if (a->dpy == dpy || (!dpy && !w->app)) w->app = a;
    if (!w->app && !g_apps.empty()) w->app = g_apps.back();
    // make had no context for a root widget and left the fixed default colours, so they are set
    // again before the arguments can override them.
    screen_colours(w);
    apply_args(w, args, n);
    return w;
}

Widget XtVaAppCreateShell(_Xconst _XtString name, _Xconst _XtString cls_name, WidgetClass cls, Display *dpy, ...) {
    // The shell is made without arguments first, because collect needs its display to resolve
    // colour names.
    Widget w = XtAppCreateShell(name, cls_name, cls, dpy, nullptr, 0);
    va_list ap;
    va_start(ap, dpy);
    std::vector<Arg> args;
    std::vector<std::string> keep;
    collect(w, ap, args, keep);
    va_end(ap);
    apply_args(w, args.data(), (Cardinal)args.size());
    return w;
}

Widget XtAppInitialize(XtAppContext *app_return, _Xconst _XtString cls_name, XrmOptionDescList opts, Cardinal nopts,
                       int *argc, _XtString *argv, String *, ArgList args, Cardinal n) {
    XtAppContext app = XtCreateApplicationContext();
    if (app_return) *app_return = app;
    // The result is not needed: on failure the display of the context stays null and the shell is
    // still created.
    XtOpenDisplay(app, nullptr, nullptr, cls_name, opts, nopts, argc, argv);
    // The widget is named after the last part of the program path: "/usr/bin/demo" gives "demo", a
    // bare "demo" stays as it is, and without arguments the name is "main".
    const char *name = (argv && argc && *argc > 0 && argv[0]) ? strrchr(argv[0], '/') : nullptr;
    name = name ? name + 1 : (argv && argc && *argc > 0 && argv[0] ? argv[0] : "main");
    return XtAppCreateShell(name, cls_name, applicationShellWidgetClass, app->dpy, args, n);
}

Widget XtVaAppInitialize(XtAppContext *app_return, _Xconst _XtString cls_name, XrmOptionDescList opts,
                         Cardinal nopts, int *argc, _XtString *argv, String *fallback, ...) {
    Widget w = XtAppInitialize(app_return, cls_name, opts, nopts, argc, argv, fallback, nullptr, 0);
    va_list ap;
    va_start(ap, fallback);
    std::vector<Arg> args;
    std::vector<std::string> keep;
    collect(w, ap, args, keep);
    va_end(ap);
    apply_args(w, args.data(), (Cardinal)args.size());
    return w;
}

// Returns null for a dead parent or a missing class. The new widget takes its context from the
// parent and stays unmanaged.
Widget XtCreateWidget(_Xconst _XtString name, WidgetClass cls, Widget parent, ArgList args, Cardinal n) {
    if (!ol_live(parent) || !cls) return nullptr;
    Widget w = make(name, cls, parent, false);
    apply_args(w, args, n);
    return w;
}

Widget XtCreateManagedWidget(_Xconst _XtString name, WidgetClass cls, Widget parent, ArgList args, Cardinal n) {
    Widget w = XtCreateWidget(name, cls, parent, args, n);
    if (w) XtManageChild(w);
    return w;
}

// Shared by the varargs creators, which keep va_start and va_end on their side.
static Widget va_create(const char *name, WidgetClass cls, Widget parent, bool managed, va_list ap) {
    if (!ol_live(parent) || !cls) return nullptr;
    // Made unmanaged even if managed is wanted, since XtManageChild returns at once for a widget
    // already marked. Managing it after the arguments lets the layout see the final resources.
    Widget w = make(name, cls, parent, false);
    std::vector<Arg> args;
    std::vector<std::string> keep;
    collect(w, ap, args, keep);
    apply_args(w, args.data(), (Cardinal)args.size());
    if (managed) XtManageChild(w);
    return w;
}

Widget XtVaCreateWidget(_Xconst _XtString name, WidgetClass cls, Widget parent, ...) {
    va_list ap;
    va_start(ap, parent);
    Widget w = va_create(name, cls, parent, false, ap);
    va_end(ap);
    return w;
}

Widget XtVaCreateManagedWidget(_Xconst _XtString name, WidgetClass cls, Widget parent, ...) {
    va_list ap;
    va_start(ap, parent);
    Widget w = va_create(name, cls, parent, true, ap);
    va_end(ap);
    return w;
}

// A popup shell is stored as an ordinary unmanaged child of its parent; XtPopup shows it later.
Widget XtCreatePopupShell(_Xconst _XtString name, WidgetClass cls, Widget parent, ArgList args, Cardinal n) {
    return XtCreateWidget(name, cls, parent, args, n);
}

Widget XtVaCreatePopupShell(_Xconst _XtString name, WidgetClass cls, Widget parent, ...) {
    va_list ap;
    va_start(ap, parent);
    Widget w = va_create(name, cls, parent, false, ap);
    va_end(ap);
    return w;
}

void XtManageChild(Widget w) {
    if (!ol_live(w) || w->managed) return;
    w->managed = true;
    // A child added to a realized parent has to be realized here. In a tree that is not realized
    // yet this waits for XtRealizeWidget.
    if (w->parent && w->parent->realized && !w->realized) olx_realize(w);
    olx_geometry(w);
    olx_map_state(w);
}
void XtManageChildren(WidgetList ws, Cardinal n) {
    for (Cardinal i = 0; i < n; ++i) XtManageChild(ws[i]);
}
void XtUnmanageChild(Widget w) {
    if (!ol_live(w) || !w->managed) return;
    w->managed = false;
    olx_map_state(w);
    olx_geometry(w);
}
void XtUnmanageChildren(WidgetList ws, Cardinal n) {
    for (Cardinal i = 0; i < n; ++i) XtUnmanageChild(ws[i]);
}
// The unmapped flag is separate from managed. Changing it updates visibility without a new
// geometry pass.
void XtMapWidget(Widget w) {
    if (!ol_live(w)) return;
    w->unmapped = false;
    olx_map_state(w);
}
void XtUnmapWidget(Widget w) {
    if (!ol_live(w)) return;
    w->unmapped = true;
    olx_map_state(w);
}
// Writes the resource directly, so only the mapping is updated and after_set does not run.
void XtSetMappedWhenManaged(Widget w, _XtBoolean b) {
    if (!ol_live(w)) return;
    set_int(w, "mappedWhenManaged", b ? 1 : 0, R_BOOL);
    olx_map_state(w);
}
Boolean XtIsManaged(Widget w) { return ol_live(w) && w->managed; }
Boolean XtIsRealized(Widget w) { return ol_live(w) && w->realized; }

void XtRealizeWidget(Widget w) {
    if (!ol_live(w)) return;
    olx_realize(w);
    // Marks the model as realized with or without a display. Nested shells are left out because
    // XtPopup realizes them on first use. The recursion needs a name to call itself, hence the
    // std::function.
    std::function<void(Widget)> mark = [&](Widget x) {
        x->realized = true;
        for (Widget k : x->kids)
            if (!ol_shell(k)) mark(k);
    };
    mark(w);
    olx_map_state(w);
}

void XtPopup(Widget w, XtGrabKind) {
    if (!ol_live(w) || !ol_shell(w) || w->popped) return;
    // Runs before realization and placement, so a callback can still fill or resize the contents.
    ol_call(w, "popupCallback", nullptr);
    if (w->cls->kind == K_FILECH) ol_chooser_popup(w);
    // The first popup realizes the shell; later ones find it ready.
    if (!w->realized) XtRealizeWidget(w);
    // Placed before it is mapped, so it does not first appear somewhere else.
    olx_place(w);
    w->popped = true;
    olx_map_state(w);
}
void XtPopdown(Widget w) {
    if (!ol_live(w) || !ol_shell(w) || !w->popped) return;
    // Cleared before the callback, so a popdown requested from inside the callback returns at
    // once.
    w->popped = false;
    olx_map_state(w);
    ol_call(w, "popdownCallback", nullptr);
}

// Unlinks the widget before the tree is deleted, so neither the parent nor g_roots is left with a
// pointer to freed memory.
void XtDestroyWidget(Widget w) {
    if (!ol_live(w)) return;
    if (w->parent) {
        auto &k = w->parent->kids;
        k.erase(std::remove(k.begin(), k.end(), w), k.end());
    } else {
        g_roots.erase(std::remove(g_roots.begin(), g_roots.end(), w), g_roots.end());
    }
    destroy_tree(w);
}

void XtSetValues(Widget w, ArgList args, Cardinal n) {
    if (!ol_live(w)) return;
    apply_args(w, args, n);
}

void XtVaSetValues(Widget w, ...) {
    if (!ol_live(w)) return;
    va_list ap;
    va_start(ap, w);
    std::vector<Arg> args;
    std::vector<std::string> keep;
    collect(w, ap, args, keep);
    va_end(ap);
    apply_args(w, args.data(), (Cardinal)args.size());
}

// Writes one resource through the caller's address. The caller's variable must have the type the
// table names: an int written into a Boolean would overrun its neighbours.
static void fetch(Widget w, const char *name, XtArgVal dest) {
    const ResSpec *sp = spec_of(name);
    // Callback lists cannot be read this way; they draw the same warning as an unknown name.
    if (!sp || sp->type == R_CALLBACK) {
        warn_once(w, name);
        return;
    }
    auto it = w->res.find(name);
    // A known resource that this widget does not hold reads as 0, False or null.
    long v = it == w->res.end() ? 0 : it->second.v;
    switch (sp->type) {
    // The pointer goes stale when the string is set again or the widget is destroyed, so a caller
    // who needs it longer has to copy it.
    case R_STRING:
        // Strings stay owned by the widget, as Xt hands them out.
        *(const char **)dest = (it == w->res.end() || it->second.null_string) ? nullptr : it->second.s.c_str();
        break;
    case R_INT: *(int *)dest = (int)v; break;
    case R_BOOL: *(Boolean *)dest = v ? True : False; break;
    case R_DIM: *(Dimension *)dest = (Dimension)v; break;
    case R_POS: *(Position *)dest = (Position)v; break;
    case R_PIXEL: *(Pixel *)dest = (Pixel)v; break;
    case R_WIDGET: *(Widget *)dest = (Widget)v; break;
    default: *(XtPointer *)dest = (XtPointer)v; break;
    }
}

void XtGetValues(Widget w, ArgList args, Cardinal n) {
    if (!ol_live(w)) return;
    for (Cardinal i = 0; i < n; ++i)
        if (args[i].name && args[i].value) fetch(w, args[i].name, args[i].value);
}

void XtVaGetValues(Widget w, ...) {
    if (!ol_live(w)) return;
    va_list ap;
    va_start(ap, w);
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        // Taken off the list even when it is null, to stay in step with the names.
        XtArgVal dest = va_arg(ap, XtArgVal);
        if (dest) fetch(w, name, dest);
    }
    va_end(ap);
}

void XtAddCallback(Widget w, _Xconst _XtString name, XtCallbackProc proc, XtPointer data) {
    if (!ol_live(w) || !name || !proc) return;
    const ResSpec *sp = spec_of(name);
    if (!sp || sp->type != R_CALLBACK) {
        warn_once(w, name);
        return;
    }
    // Appends without looking for duplicates: the same pair added twice runs twice and needs two
    // removals.
    w->cbs[name].push_back({proc, data});
}
void XtAddCallbacks(Widget w, _Xconst _XtString name, XtCallbackList list) {
    for (; list && list->callback; ++list) XtAddCallback(w, name, list->callback, list->closure);
}
void XtRemoveCallback(Widget w, _Xconst _XtString name, XtCallbackProc proc, XtPointer data) {
    if (!ol_live(w) || !name) return;
    auto &l = w->cbs[name];
    // Removes the first entry that matches in both procedure and data. The erase invalidates the
    // iterator, so the function returns right away.
    for (auto it = l.begin(); it != l.end(); ++it)
        if (it->proc == proc && it->data == data) {
            l.erase(it);
            return;
        }
}
void XtRemoveAllCallbacks(Widget w, _Xconst _XtString name) {
    if (ol_live(w) && name) w->cbs[name].clear();
}
void XtCallCallbacks(Widget w, _Xconst _XtString name, XtPointer call_data) {
    if (ol_live(w) && name) ol_call(w, name, call_data);
}
// Separates a name that is no callback resource, which gives XtCallbackNoList, from a valid one
// with nothing registered, which gives XtCallbackHasNone.
XtCallbackStatus XtHasCallbacks(Widget w, _Xconst _XtString name) {
    if (!ol_live(w) || !name) return XtCallbackNoList;
    const ResSpec *sp = spec_of(name);
    if (!sp || sp->type != R_CALLBACK) return XtCallbackNoList;
    auto it = w->cbs.find(name);
    return it != w->cbs.end() && !it->second.empty() ? XtCallbackHasSome : XtCallbackHasNone;
}

void XtAddEventHandler(Widget w, EventMask mask, _XtBoolean nonmaskable, XtEventHandler proc, XtPointer data) {
    if (!ol_live(w) || !proc) return;
    w->handlers.push_back({mask, (Boolean)(nonmaskable ? True : False), proc, data});
    olx_geometry(w);  // the window selects the new events
}
void XtRemoveEventHandler(Widget w, EventMask mask, _XtBoolean nonmaskable, XtEventHandler proc, XtPointer data) {
    if (!ol_live(w)) return;
    auto &h = w->handlers;
    // An entry goes only if the given mask covers all its events. A handler for KeyPressMask and
    // KeyReleaseMask together stays when KeyPressMask alone is passed, and a nonmaskable handler
    // also needs that flag.
    h.erase(std::remove_if(h.begin(), h.end(),
                           [&](const OlHandler &x) {
                               return x.proc == proc && x.data == data && (x.mask & mask) == x.mask &&
                                      (!x.nonmaskable || nonmaskable);
                           }),
            h.end());
}

// Work procedures and timeouts draw their ids from the same counter of the context. An answer of 0
// means that nothing was registered.
XtWorkProcId XtAppAddWorkProc(XtAppContext app, XtWorkProc proc, XtPointer data) {
    if (!app || !proc) return 0;
    XtWorkProcId id = app->next_id++;
    app->work.push_back({id, proc, data});
    return id;
}
void XtRemoveWorkProc(XtWorkProcId id) {
    // The call names no context, so the known ones are all searched.
    for (XtAppContext a : g_apps) {
        auto &l = a->work;
        l.erase(std::remove_if(l.begin(), l.end(), [&](const OlWork &x) { return x.id == id; }), l.end());
    }
}
XtIntervalId XtAppAddTimeOut(XtAppContext app, unsigned long ms, XtTimerCallbackProc proc, XtPointer data) {
    if (!app || !proc) return 0;
    XtIntervalId id = app->next_id++;
    // Stored as an absolute time on the ol_now clock: 250 ms becomes now plus 0.25.
    app->timers.push_back({id, ol_now() + ms / 1000.0, proc, data});
    return id;
}
void XtRemoveTimeOut(XtIntervalId id) {
    for (XtAppContext a : g_apps) {
        auto &l = a->timers;
        l.erase(std::remove_if(l.begin(), l.end(), [&](const OlTimer &x) { return x.id == id; }), l.end());
    }
}

// Only raises the flag. The loops test it between steps, so the callback that is running finishes
// first.
void XtAppSetExitFlag(XtAppContext app) {
    if (app) app->exit_flag = true;
}
Boolean XtAppGetExitFlag(XtAppContext app) { return app && app->exit_flag; }

Display *XtDisplay(Widget w) { return ol_live(w) && w->app ? w->app->dpy : nullptr; }
Display *XtDisplayOfObject(Widget w) { return XtDisplay(w); }
Screen *XtScreen(Widget w) {
    Display *d = XtDisplay(w);
    return d ? DefaultScreenOfDisplay(d) : nullptr;
}
Window XtWindow(Widget w) { return ol_live(w) ? w->win : 0; }
Window XtWindowOfObject(Widget w) { return XtWindow(w); }
Widget XtParent(Widget w) { return ol_live(w) ? w->parent : nullptr; }
// The text belongs to the widget and is valid while the widget lives.
String XtName(Widget w) { return ol_live(w) ? (String)w->name.c_str() : nullptr; }
WidgetClass XtClass(Widget w) { return ol_live(w) ? w->cls : nullptr; }
XtAppContext XtWidgetToApplicationContext(Widget w) { return ol_live(w) ? w->app : nullptr; }
Widget XtWindowToWidget(Display *, Window win) { return ol_widget_of_window(win); }
// Compares for the same class. The table holds no inheritance, so a TextField is not counted as a
// TextLine.
Boolean XtIsSubclass(Widget w, WidgetClass cls) { return ol_live(w) && w->cls == cls; }

// Follows a path of names below root. Both "." and "*" go down exactly one level, so "form.ok" and
// "form*ok" each need ok as a direct child of form. A name that is not found ends the walk with
// null.
Widget XtNameToWidget(Widget root, _Xconst _XtString names) {
    if (!ol_live(root) || !names) return nullptr;
    std::string path = names;
    Widget cur = root;
    size_t pos = 0;
    while (pos <= path.size() && cur) {
        size_t dot = path.find_first_of(".*", pos);
        std::string part = path.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        Widget next = nullptr;
        // Without a break, the last of several children with the same name wins.
        for (Widget k : cur->kids)
            if (k->name == part) next = k;
        cur = next;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return cur;
}

void _XEditResCheckMessages(Widget, XtPointer, XEvent *, Boolean *cont) {
    // Resource editors are not answered; other handlers still see the event.
    if (cont) *cont = True;
}

}  // extern "C"

// ---- loop -------------------------------------------------------------------

static bool run_due_timer(XtAppContext app) {
    // Picks the earliest of the timers that are due; on a tie the one added first stays ahead. The
    // size of the list stands for "none found".
    double now = ol_now();
    size_t best = app->timers.size();
    for (size_t i = 0; i < app->timers.size(); ++i)
        if (app->timers[i].due <= now && (best == app->timers.size() || app->timers[i].due < app->timers[best].due))
            best = i;
    if (best == app->timers.size()) return false;
    OlTimer t = app->timers[best];
    // Removed before the call, so the procedure can register itself again, and an event loop run
    // from inside it does not fire the same timer twice.
    app->timers.erase(app->timers.begin() + best);
    XtIntervalId id = t.id;
    t.proc(t.data, &id);
    return true;
}

// The newest work procedure runs; it leaves when it answers True.
static bool run_work(XtAppContext app) {
    if (app->work.empty()) return false;
    // Copied, because the procedure may add or remove work and move the list's storage.
    OlWork w = app->work.back();
    Boolean done = w.proc(w.data);
    if (done) {
        auto &l = app->work;
        // Searched by id and not popped from the end, since newer work may have been added behind
        // it during the call.
        l.erase(std::remove_if(l.begin(), l.end(), [&](const OlWork &x) { return x.id == w.id; }), l.end());
    }
    return true;
}

// Sleeps until the nearest timer or the given limit, whichever comes first.
static void wait_for(XtAppContext app, double until) {
    double next = until;
    for (const OlTimer &t : app->timers) next = std::min(next, t.due);
    double now = ol_now();
    // The extra millisecond rounds up. With 0.4 ms left the cast gives 0, and without the addition
    // the loop would spin until the timer is due.
    int ms = next > now ? (int)((next - now) * 1000) + 1 : 0;
    // The cap brings the caller back to its checks at least ten times a second when nothing
    // happens.
    if (ms > 100) ms = 100;
    int fd = olx_fd(app);
    if (fd >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, ms);
    } else if (ms > 0) {
        // Without a descriptor to watch, poll is simply a sleep.
        poll(nullptr, 0, ms);
    }
}

// Does one thing per call and then returns, so callers can test the exit flag and deadline in
// between. Events go before timers and timers before work procedures; it sleeps when there is none
// of them.
static void step(XtAppContext app, double until) {
    if (olx_dispatch_one(app)) return;
    if (run_due_timer(app)) return;
    if (run_work(app)) return;
    wait_for(app, until);
}

extern "C" {
// The hour passed to step is just a distant limit, as wait_for returns after about 100 ms at most.
void XtAppMainLoop(XtAppContext app) {
    if (!app) return;
    while (!app->exit_flag) step(app, ol_now() + 3600);
}

// Reports X events and due timers. Waiting work procedures are not part of the answer.
XtInputMask XtAppPending(XtAppContext app) {
    if (!app) return 0;
    XtInputMask m = 0;
    if (app->dpy && XPending(app->dpy)) m |= XtIMXEvent;
    double now = ol_now();
    for (const OlTimer &t : app->timers)
        if (t.due <= now) m |= XtIMTimer;
    return m;
}

// Handles at most one item and does not wait. If the mask brings up neither an event nor a timer,
// one work procedure gets its turn.
void XtAppProcessEvent(XtAppContext app, XtInputMask mask) {
    if (!app) return;
    if ((mask & XtIMXEvent) && olx_dispatch_one(app)) return;
    if ((mask & XtIMTimer) && run_due_timer(app)) return;
    run_work(app);
}

// Runs the loop for a limited time; a null context means the newest one.
void olt_run(XtAppContext app, int ms) {
    if (!app) {
        if (g_apps.empty()) return;
        app = g_apps.back();
    }
    // The deadline is also passed down to wait_for, so a sleep does not run far beyond it.
    double until = ol_now() + ms / 1000.0;
    while (ol_now() < until && !app->exit_flag) step(app, until);
    // Empties the event queue once more, so that what arrived near the deadline is handled before
    // the caller looks at the result.
    while (olx_dispatch_one(app)) {}
}

// Stands in for a click and returns 1 if the widget could take it. That is no proof that a
// callback ran: a chosen member of an Exclusives group accepts the click silently.
int olt_select(Widget w) {
    if (!ol_live(w) || !usable(w)) return 0;
    ol_user_select(w);
    return 1;
}

int olt_slide(Widget w, int value) {
    if (!ol_live(w) || w->cls->kind != K_SLIDER || !usable(w)) return 0;
    ol_user_slide(w, value);
    return 1;
}

// Acts as if the user had typed the text and committed it. Every refusal returns 0 before the
// widget is changed.
int olt_commit_text(Widget w, const char *s) {
    if (!ol_live(w) || !usable(w) || !s) return 0;
    OlKind k = w->cls->kind;
    if (k != K_TEXTLINE && k != K_TEXTFIELD && k != K_NUMERIC && k != K_TEXTEDIT) return 0;
    if (ol_int(w, "editType") == OL_TEXT_READ) return 0;
    std::string text = s;
    long max = ol_int(w, "maximumSize");
    // A maximumSize of 0 means no limit. The cut counts bytes and comes before the number is
    // parsed, so "1234" with a limit of 2 is read as 12.
    if (max > 0 && (long)text.size() > max) text.resize(max);
    if (k == K_NUMERIC) {
        char *end = nullptr;
        // Parsing stops at the first character that does not fit, so "12abc" counts as 12.
        long v = strtol(text.c_str(), &end, 10);
        if (end == text.c_str()) return 0;  // not a number: the field keeps its value
        v = std::max(ol_int(w, "minimum"), std::min(ol_int(w, "maximum"), v));
        set_int(w, "value", v, R_INT);
        // The text is rebuilt from the clamped number: "007" becomes "7", and "80" with a maximum
        // of 50 becomes "50".
        text = std::to_string(v);
    }
    set_str(w, "string", text.c_str());
    olx_redraw(w);
    // A copy of its own keeps the pointer in the callback data valid even if the callback sets the
    // string or destroys the widget.
    std::string committed = ol_str(w, "string");
    OlTextFieldVerify cd = {(String)committed.c_str(), True, OL_REASON_COMMIT};
    ol_call(w, "commitCallback", &cd);
    return 1;
}

int olt_expose(Widget w) {
    if (!ol_live(w)) return 0;
    // There is no real event behind this call, so the event pointer is null and the exposed area
    // is the full size from the resources.
    OlDrawAreaCallbackStruct cd = {OL_REASON_EXPOSE, nullptr, 0, 0, (Dimension)ol_int(w, "width"),
                                   (Dimension)ol_int(w, "height")};
    ol_call(w, "exposeCallback", &cd);
    return 1;
}

int olt_drop(Widget w) {
    if (!ol_live(w) || w->cls->kind != K_DROP || !usable(w)) return 0;
    OlDropTargetCallbackStruct cd = {OL_REASON_DND_TRIGGER, w, w->win, 0, 0, 0, CurrentTime};
    ol_call(w, "dndTriggerCallback", &cd);
    return 1;
}

int olt_send_event(Widget w, XEvent *ev) {
    if (!ol_live(w) || !ev) return 0;
    static const struct { int type; EventMask mask; } masks[] = {
        {KeyPress, KeyPressMask}, {KeyRelease, KeyReleaseMask}, {ButtonPress, ButtonPressMask},
        {ButtonRelease, ButtonReleaseMask}, {EnterNotify, EnterWindowMask}, {LeaveNotify, LeaveWindowMask},
        {MotionNotify, PointerMotionMask}, {Expose, ExposureMask}, {MapNotify, StructureNotifyMask},
        {UnmapNotify, StructureNotifyMask}, {ConfigureNotify, StructureNotifyMask},
    };
    // Stays 0 for event types outside the table, such as ClientMessage. Those go to the handlers
    // registered as nonmaskable.
    EventMask m = 0;
    for (auto &e : masks)
        if (e.type == ev->type) m = e.mask;
    int ran = 0;
    // Handlers may add or remove handlers or destroy the widget, so the loop uses a copy and tests
    // the widget each time round.
    std::vector<OlHandler> hs = w->handlers;
    for (const OlHandler &h : hs) {
        if (!ol_live(w)) break;
        if ((m && (h.mask & m)) || (!m && h.nonmaskable)) {
            Boolean cont = True;
            h.proc(w, h.data, ev, &cont);
            ++ran;
            // A handler that clears the flag keeps the event from the rest; it is itself included
            // in the count returned.
            if (!cont) break;
        }
    }
    return ran;
}

// Searches depth first and starts with root itself, so a match deep in the first child comes
// before one at the top of the second.
Widget olt_find(Widget root, const char *name) {
    if (!ol_live(root) || !name) return nullptr;
    if (root->name == name) return root;
    for (Widget k : root->kids)
        if (Widget f = olt_find(k, name)) return f;
    return nullptr;
}

// Unlike usable, this goes on past the shells up to the root. A menu item is shown only if its
// menu is up and the button that owns the menu is shown too.
int olt_is_shown(Widget w) {
    if (!ol_live(w)) return 0;
    for (Widget p = w; p; p = p->parent) {
        if (ol_shell(p)) {
            // A nested shell has to be popped up; a root shell may be realized instead.
            if (p->parent ? !p->popped : !(p->realized || p->popped)) return 0;
            continue;
        }
        if (!p->managed || p->unmapped || !ol_int(p, "mappedWhenManaged", 1)) return 0;
    }
    return 1;
}

// The caller owns the returned text and releases it with free. A dead widget gives an empty
// string, which is allocated as well.
char *olt_dump(Widget root) {
    if (!ol_live(root)) return strdup("");
    return strdup(dump_one(root, 0).c_str());
}

int olt_has_display(void) {
    for (XtAppContext a : g_apps)
        if (a->dpy) return 1;
    return 0;
}

void olt_sync(void) {
    // False keeps the events already queued, so they can still be dispatched.
    for (XtAppContext a : g_apps)
        if (a->dpy) XSync(a->dpy, False);
}

void olt_reset(void) {
    // Widgets go first because they point to their context. Both loops use copies, since the calls
    // inside remove entries from the original lists.
    for (Widget r : std::vector<Widget>(g_roots)) XtDestroyWidget(r);
    for (XtAppContext a : std::vector<XtAppContext>(g_apps)) XtDestroyApplicationContext(a);
    g_warned.clear();
    ol_reset_dnd();
}

}  // extern "C"

// ---- memory, event and misc calls of Xt ------------------------------------
extern "C" {

char *XtMalloc(Cardinal n) {
    // A request for 0 bytes becomes 1, because malloc may answer null for 0 and that would pass
    // for lack of memory here.
    void *p = malloc(n ? n : 1);
    if (!p) {
        fprintf(stderr, "tezolit: out of memory\n");
        exit(1);
    }
    return (char *)p;
}
char *XtCalloc(Cardinal n, Cardinal size) {
    void *p = calloc(n ? n : 1, size ? size : 1);
    if (!p) {
        fprintf(stderr, "tezolit: out of memory\n");
        exit(1);
    }
    return (char *)p;
}
char *XtRealloc(char *ptr, Cardinal n) {
    void *p = realloc(ptr, n ? n : 1);
    if (!p) {
        fprintf(stderr, "tezolit: out of memory\n");
        exit(1);
    }
    return (char *)p;
}
void XtFree(char *p) { free(p); }

void XtAppSetFallbackResources(XtAppContext, String *) {}

Widget XtOpenApplication(XtAppContext *app_return, _Xconst _XtString cls_name, XrmOptionDescList opts, Cardinal nopts,
                         int *argc, _XtString *argv, String *fallback, WidgetClass cls, ArgList args, Cardinal n) {
    Widget w = XtAppInitialize(app_return, cls_name, opts, nopts, argc, argv, fallback, args, n);
    // The shell was built as an application shell, so its resources are the ones for that kind;
    // the class pointer alone changes.
    if (w && cls) w->cls = cls;
    return w;
}

void XtSetSensitive(Widget w, _XtBoolean on) {
    if (!ol_live(w)) return;
    // Going through the resource path brings the layout and redraw of after_set with it.
    XtVaSetValues(w, XtNsensitive, on ? True : False, NULL);
}
Boolean XtIsSensitive(Widget w) {
    if (!ol_live(w)) return False;
    // Sensitivity is inherited: one insensitive ancestor is enough. This walk goes on to the root,
    // while usable stops at the nearest shell.
    for (Widget p = w; p; p = p->parent)
        if (!ol_int(p, "sensitive", 1)) return False;
    return True;
}

Boolean _XtCheckSubclassFlag(Widget w, _XtXtEnum flag) {
    if (!ol_live(w)) return False;
    OlKind k = w->cls->kind;
    // Several answers compare kinds by their place in OlKind, as ol_shell does, so a kind inserted
    // into that list can change them.
    switch (flag) {
    case 0x02: case 0x04: return True;  // every widget has a rectangle and a window
    case 0x08: return k <= K_SCROLLED && (k <= K_CAPTION || k == K_ABBREV || k == K_MENUBUTTON || k == K_EXCL ||
                                          k == K_NONEXCL || k == K_SCROLLED);
    case 0x20: case 0x40: return ol_shell(w);
    case 0x80: return k == K_APPSHELL || k == K_TOPSHELL;
    default: return False;
    }
}

// Waits, running timeouts and work procedures, until an X event arrives.
void XtAppNextEvent(XtAppContext app, XEvent *ev) {
    // If there is no context or the exit flag is raised, the caller gets this zeroed event back,
    // with type 0.
    memset(ev, 0, sizeof *ev);
    if (!app) return;
    while (!app->exit_flag) {
        if (app->dpy && XPending(app->dpy)) {
            XNextEvent(app->dpy, ev);
            return;
        }
        if (run_due_timer(app)) continue;
        if (run_work(app)) continue;
        wait_for(app, ol_now() + 1);
    }
}

}  // extern "C"

// ---- drag and drop, selections, file choosers --------------------------------

struct OlDnDDropSiteRec {
    // A bare pointer; ol_forget_sites removes the site when the widget is destroyed.
    Widget widget;
    // In coordinates of the widget. An empty list means that the whole widget accepts drops.
    std::vector<OlDnDSiteRect> rects;
    OlDnDTMNotifyProc trigger;
    // A site without interest stays registered but is passed over when a drop looks for its
    // receiver.
    bool interest;
    XtPointer closure;
};

namespace {
// Owns the records. The order of registration decides which site is tried first when several
// match.
std::vector<OlDnDDropSiteID> g_sites;
// Tells whether an item is on offer. It is raised just before a trigger runs and lowered when the
// drop is done, and XtGetSelectionValue depends on it.
bool g_have_item = false;
std::string g_item;
// Marks a drop without a value, which differs from a drop of an empty string.
bool g_item_null = false;
int g_done = 0;
// The last non-zero time noted; test drops pass it on to the trigger.
Time g_last_time = 0;
}  // namespace

extern "C" {

OlDnDDropSiteID OlDnDRegisterWidgetDropSite(Widget w, OlDnDSiteRectPtr rects, unsigned int n,
                                            OlDnDTMNotifyProc trigger, Boolean on, XtPointer closure) {
    if (!ol_live(w) || !trigger) return nullptr;
    // The initializers follow the member order of the record. Rectangles are copied, so the
    // caller's array need not outlive the call.
    OlDnDDropSiteID s = new OlDnDDropSiteRec{w, {}, trigger, on != False, closure};
    for (unsigned i = 0; rects && i < n; ++i) s->rects.push_back(rects[i]);
    g_sites.push_back(s);
    return s;
}

// Compares pointers without following them, so a handle that was already destroyed is refused.
static bool site_ok(OlDnDDropSiteID s) { return std::find(g_sites.begin(), g_sites.end(), s) != g_sites.end(); }

Boolean OlDnDUpdateDropSiteGeometry(OlDnDDropSiteID s, OlDnDSiteRectPtr rects, unsigned int n) {
    if (!site_ok(s)) return False;
    // The new list replaces the old one. Passing no rectangles opens the whole widget.
    s->rects.clear();
    for (unsigned i = 0; rects && i < n; ++i) s->rects.push_back(rects[i]);
    return True;
}

Boolean OlDnDSetDropSiteInterest(OlDnDDropSiteID s, Boolean on) {
    if (!site_ok(s)) return False;
    s->interest = on != False;
    return True;
}

void OlDnDDestroyDropSite(OlDnDDropSiteID s) {
    if (!site_ok(s)) return;
    g_sites.erase(std::find(g_sites.begin(), g_sites.end(), s));
    delete s;
}

// The receiver calls this when it has finished. The item is withdrawn, so a later
// XtGetSelectionValue gets the empty reply.
void OlDnDDragNDropDone(Widget, Atom, Time) {
    ++g_done;
    g_have_item = false;
}

Time XtLastTimestampProcessed(Display *) { return g_last_time; }
// Zero is CurrentTime, which names no moment, so it does not replace a real time.
void ol_note_time(Time t) {
    if (t) g_last_time = t;
}

// Answers at once: the callback runs before this function returns. The pointers to selection,
// type, length and format refer to locals and are valid only during the callback.
void XtGetSelectionValue(Widget w, Atom selection, Atom target, XtSelectionCallbackProc cb, XtPointer closure, Time) {
    if (!cb) return;
    Atom sel = selection, type = target;
    unsigned long len = 0;
    int format = 8;
    if (!g_have_item || g_item_null) {
        // Nothing offered: an empty reply, as from a source without the target.
        cb(w, closure, &sel, &type, nullptr, &len, &format);
        return;
    }
    len = g_item.size();
    // The additional byte holds the closing zero, which the reported length leaves out: "abc"
    // takes 4 bytes and reports 3.
    char *value = XtMalloc((Cardinal)len + 1);  // the receiver frees it, as with Xt
    memcpy(value, g_item.c_str(), len + 1);
    cb(w, closure, &sel, &type, value, &len, &format);
}

// Simulates a drop at a point relative to the widget. The first interested site that contains the
// point gets it, and the search ends there.
int olt_drop_item(Widget w, int x, int y, const char *item) {
    if (!ol_live(w)) return 0;
    for (OlDnDDropSiteID s : std::vector<OlDnDDropSiteID>(g_sites)) {
        if (s->widget != w || !s->interest) continue;
        bool inside = s->rects.empty();
        // The right and bottom edges lie outside: a rectangle at x 10 with width 5 takes 10 to 14.
        for (const OlDnDSiteRect &r : s->rects)
            if (x >= r.x && y >= r.y && x < r.x + (int)r.width && y < r.y + (int)r.height) inside = true;
        if (!inside) continue;
        // Stays on offer after the trigger returns, until OlDnDDragNDropDone or a later drop ends
        // it.
        g_have_item = true;
        g_item_null = item == nullptr;
        g_item = item ? item : "";
        s->trigger(w, w->win, (Position)x, (Position)y, 0, g_last_time, s, s->closure);
        return 1;
    }
    return 0;
}

int olt_dnd_done_count(void) { return g_done; }

}  // extern "C"

// A shell is its own answer; a widget without a shell above it gives null.
Widget ol_shell_of(Widget w) {
    while (w && !ol_shell(w)) w = w->parent;
    return w;
}

namespace {

// What a drop at a screen point reaches: a drop site that wants drops (its
// rectangles, or all of its widget), else a drop target that can be used.
struct DropHit {
    OlDnDDropSiteID site = nullptr;
    Widget target = nullptr;
    int x = 0, y = 0;
};

// Searches in two passes, registered sites before drop targets, and leaves both pointers null if
// nothing is hit. It changes no state, so ol_drop_wanted can ask repeatedly.
DropHit hit_at(Widget shell, int rx, int ry) {
    DropHit h;
    for (OlDnDDropSiteID s : g_sites) {
        Widget w = s->widget;
        // Skips sites in other shells and sites whose widget is not visible at the moment.
        if (!s->interest || !ol_live(w) || ol_shell_of(w) != shell || !olt_is_shown(w)) continue;
        int x = 0, y = 0;
        // Also yields the point relative to the widget, the system in which the rectangles are
        // given.
        if (!olx_point_in(w, rx, ry, &x, &y)) continue;
        bool inside = s->rects.empty();
        for (const OlDnDSiteRect &r : s->rects)
            if (x >= r.x && y >= r.y && x < r.x + (int)r.width && y < r.y + (int)r.height) inside = true;
        if (!inside) continue;
        h.site = s;
        h.x = x;
        h.y = y;
        return h;
    }
    for (Widget w : g_live) {
        // Drop targets have to be usable as well, so an insensitive one is passed over; for sites,
        // sensitivity is not tested.
        if (w->cls->kind != K_DROP || ol_shell_of(w) != shell || !usable(w) || !olt_is_shown(w)) continue;
        int x = 0, y = 0;
        if (!olx_point_in(w, rx, ry, &x, &y)) continue;
        h.target = w;
        h.x = x;
        h.y = y;
        return h;
    }
    return h;
}

}  // namespace

bool ol_drop_wanted(Widget shell, int rx, int ry) {
    DropHit h = hit_at(shell, rx, ry);
    return h.site || h.target;
}

// Returns false without a side effect if nothing at the point wants the drop. A null item is
// delivered as a drop without a value.
bool ol_drop_deliver(Widget shell, int rx, int ry, const std::string *item, Atom selection, Time time) {
    DropHit h = hit_at(shell, rx, ry);
    if (!h.site && !h.target) return false;
    // The trigger asks for the item with XtGetSelectionValue, which answers
    // from here while the drop lasts.
    g_have_item = true;
    g_item_null = item == nullptr;
    g_item = item ? *item : "";
    // Noted before the trigger runs, so XtLastTimestampProcessed already gives the time of this
    // drop inside it.
    ol_note_time(time);
    if (h.site) {
        // A site gets the point relative to its widget, while a drop target below gets the point
        // as it was passed in.
        h.site->trigger(h.site->widget, h.site->widget->win, (Position)h.x, (Position)h.y, selection, time, h.site,
                        h.site->closure);
    } else {
        OlDropTargetCallbackStruct cd = {OL_REASON_DND_TRIGGER, h.target, h.target->win, (Position)rx, (Position)ry,
                                         selection, time};
        ol_call(h.target, "dndTriggerCallback", &cd);
    }
    // Withdrawn even if the receiver did not report completion, so the item has to be fetched from
    // within the trigger.
    g_have_item = false;
    return true;
}

extern "C" {

int olt_choose_file(Widget chooser, const char *directory, const char *file, int save) {
    if (!ol_live(chooser) || chooser->cls->kind != K_FILECH || !directory || !file) return 0;
    // The callback data points into these copies; a callback that wants to keep the names has to
    // copy them.
    std::string d = directory, f = file;
    OlFileChooserCallbackStruct cd = {(String)d.c_str(), (String)f.c_str()};
    // Saving and opening differ only in the callback list that runs.
    ol_call(chooser, save ? "outputDocumentCallback" : "inputDocumentCallback", &cd);
    return 1;
}

}  // extern "C"

void ol_forget_sites(Widget w) {
    // Destroying a site erases it from g_sites, hence the loop over a copy.
    for (OlDnDDropSiteID s : std::vector<OlDnDDropSiteID>(g_sites))
        if (s->widget == w) OlDnDDestroyDropSite(s);
}

// Returns the drop state to its start for olt_reset. The last noted time is kept.
void ol_reset_dnd() {
    for (OlDnDDropSiteID s : std::vector<OlDnDDropSiteID>(g_sites)) OlDnDDestroyDropSite(s);
    g_done = 0;
    g_have_item = false;
}
