// The file chooser: a dialog with the folder's name, a list of its folders
// and files, a name field and the OK and Cancel buttons. A click picks an
// entry (its name goes into the field), a double click opens a folder or
// takes a file; the arrow keys move through the list, typed keys edit the
// name, Return is OK and Escape is Cancel. OK with a file name hands the
// folder and the name to the document callbacks (the input ones of an open
// dialog, else the output ones) and closes the dialog; a folder's name
// opens that folder instead.
#include "ol_internal.h"

#include <Xol/OlTest.h>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

Widget part(Widget chooser, const char *name) {
    for (Widget k : chooser->kids)
        if (k->name == name) return k;
    for (Widget k : chooser->kids)
        for (Widget kk : k->kids)
            if (kk->name == name) return kk;
    return nullptr;
}

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "/";
}

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string joined(const std::string &dir, const std::string &name) {
    if (!name.empty() && name[0] == '/') return name;
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string canonical(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

std::string folder_of(Widget chooser) {
    std::string d = ol_str(chooser, "directory");
    return d.empty() ? current_dir() : d;
}

// The folder's entries: ".." first, then folders (with a slash), then
// files, each group in name order; names starting with a dot are left out.
void fill(Widget chooser) {
    Widget list = part(chooser, "list");
    Widget folder = part(chooser, "folder");
    const std::string dir = folder_of(chooser);
    std::vector<std::string> dirs, files;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            (is_dir(joined(dir, e->d_name)) ? dirs : files).push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    if (list) {
        list->items.clear();
        if (dir != "/") list->items.push_back("../");
        for (const std::string &n : dirs) list->items.push_back(n + "/");
        for (const std::string &n : files) list->items.push_back(n);
        list->selected = -1;
        list->top = 0;
        list->last_row = -1;
    }
    if (folder) XtVaSetValues(folder, XtNstring, ("Folder: " + dir).c_str(), NULL);
    if (list) olx_redraw(list);
}

void enter(Widget chooser, const std::string &dir) {
    XtVaSetValues(chooser, "directory", canonical(dir).c_str(), NULL);
    fill(chooser);
}

void close_chooser(Widget chooser) { XtPopdown(chooser); }

// A name the dialog put into the field (at its start, from the list) is
// replaced by the first key typed, as if it were selected.
void set_fresh(Widget field, bool on) { field->res["fresh name"].v = on; }
bool fresh(Widget field) { return field->res["fresh name"].v != 0; }

// OK: the name field's text, taken against the folder shown.
void accept(Widget chooser) {
    Widget field = part(chooser, "name");
    const std::string dir = folder_of(chooser);
    std::string name = field ? ol_str(field, "string") : "";
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) {
        Widget list = part(chooser, "list");
        if (list && list->selected >= 0 && list->selected < (int)list->items.size()) name = list->items[list->selected];
    }
    if (name.empty()) return;
    const std::string path = joined(dir, name);
    if (is_dir(path)) {
        if (field) XtVaSetValues(field, XtNstring, "", NULL);
        enter(chooser, path);
        return;
    }
    // A name with a folder part: that folder and the last part.
    const size_t slash = path.rfind('/');
    std::string d = slash == 0 ? "/" : path.substr(0, slash);
    const std::string f = path.substr(slash + 1);
    if (f.empty()) return;
    d = canonical(d);
    XtVaSetValues(chooser, "directory", d.c_str(), NULL);
    std::string dcopy = d, fcopy = f;
    OlFileChooserCallbackStruct cd = {(String)dcopy.c_str(), (String)fcopy.c_str()};
    const bool open = XtHasCallbacks(chooser, XtNinputDocumentCallback) == XtCallbackHasSome;
    close_chooser(chooser);
    XtCallCallbacks(chooser, open ? XtNinputDocumentCallback : XtNoutputDocumentCallback, &cd);
}

void ok_cb(Widget w, XtPointer, XtPointer) {
    if (Widget c = ol_chooser_of(w)) accept(c);
}
void cancel_cb(Widget w, XtPointer, XtPointer) {
    if (Widget c = ol_chooser_of(w)) close_chooser(c);
}
void commit_cb(Widget w, XtPointer, XtPointer) {
    if (Widget c = ol_chooser_of(w)) accept(c);
}

}  // namespace

void ol_chooser_parts(Widget chooser) {
    XtVaCreateManagedWidget("folder", staticTextWidgetClass, chooser, XtNstring, "Folder:", NULL);
    XtVaCreateManagedWidget("list", ol_list_class, chooser, XtNborderWidth, 1, NULL);
    Widget field = XtVaCreateManagedWidget("name", textFieldWidgetClass, chooser, XtNcaption, "Name: ",
                                           XtNcharsVisible, kListColumns - 6, NULL);
    XtAddCallback(field, XtNcommitCallback, commit_cb, nullptr);
    Widget buttons = XtVaCreateManagedWidget("buttons", controlAreaWidgetClass, chooser, XtNorientation,
                                             OL_HORIZONTAL, NULL);
    Widget ok = XtVaCreateManagedWidget("OK", oblongButtonWidgetClass, buttons, XtNlabel, "OK", NULL);
    Widget cancel = XtVaCreateManagedWidget("Cancel", oblongButtonWidgetClass, buttons, XtNlabel, "Cancel", NULL);
    XtAddCallback(ok, XtNselect, ok_cb, nullptr);
    XtAddCallback(cancel, XtNselect, cancel_cb, nullptr);
}

void ol_chooser_popup(Widget chooser) {
    fill(chooser);
    if (Widget field = part(chooser, "name")) set_fresh(field, true);
}

Widget ol_chooser_of(Widget w) {
    for (Widget p = w; p; p = p->parent)
        if (ol_kind(p) == K_FILECH) return p;
    return nullptr;
}

void ol_list_select(Widget list, int row) {
    if (list->items.empty()) return;
    row = std::max(0, std::min(row, (int)list->items.size() - 1));
    list->selected = row;
    if (row < list->top) list->top = row;
    if (row >= list->top + kListRows) list->top = row - kListRows + 1;
    Widget chooser = ol_chooser_of(list);
    const std::string &item = list->items[row];
    // A file's name goes into the field; a folder is opened by a double
    // click or by OK.
    if (Widget field = chooser ? part(chooser, "name") : nullptr) {
        XtVaSetValues(field, XtNstring, item.c_str(), NULL);
        set_fresh(field, true);
    }
    olx_redraw(list);
}

void ol_list_scroll(Widget list, int rows) {
    const int most = std::max(0, (int)list->items.size() - kListRows);
    list->top = std::max(0, std::min(list->top + rows, most));
    olx_redraw(list);
}

void ol_list_click(Widget list, int y, Time time) {
    const int row = list->top + std::max(0, y - 2) / 13;
    if (row < 0 || row >= (int)list->items.size()) return;
    const bool twice = row == list->last_row && time - list->last_click < 400;
    list->last_row = row;
    list->last_click = time;
    ol_list_select(list, row);
    if (twice) {
        list->last_row = -1;
        if (Widget c = ol_chooser_of(list)) accept(c);
    }
}

void ol_chooser_key(Widget chooser, KeySym sym, const char *text) {
    Widget list = part(chooser, "list");
    Widget field = part(chooser, "name");
    switch (sym) {
    case XK_Return: case XK_KP_Enter: accept(chooser); return;
    case XK_Escape: close_chooser(chooser); return;
    case XK_Up: case XK_KP_Up:
        if (list) ol_list_select(list, list->selected < 0 ? 0 : list->selected - 1);
        return;
    case XK_Down: case XK_KP_Down:
        if (list) ol_list_select(list, list->selected + 1);
        return;
    case XK_Prior: if (list) ol_list_select(list, list->selected - kListRows); return;
    case XK_Next: if (list) ol_list_select(list, std::max(0, list->selected) + kListRows); return;
    case XK_Home: if (list) ol_list_select(list, 0); return;
    case XK_End: if (list) ol_list_select(list, (int)list->items.size() - 1); return;
    default: break;
    }
    if (!field) return;
    std::string s = fresh(field) ? std::string() : ol_str(field, "string");
    set_fresh(field, false);
    if (sym == XK_BackSpace || sym == XK_Delete) {
        if (!s.empty()) s.pop_back();
    } else if (text && text[0] && (unsigned char)text[0] >= 0x20 && (unsigned char)text[0] < 0x7f) {
        s += text[0];
    } else {
        return;
    }
    XtVaSetValues(field, XtNstring, s.c_str(), NULL);
}

extern "C" int olt_list_row_y(Widget list, const char *item) {
    if (!ol_live(list) || ol_kind(list) != K_LIST || !item) return -1;
    for (int i = 0; i < (int)list->items.size(); ++i) {
        if (list->items[i] != item) continue;
        if (i < list->top || i >= list->top + kListRows) ol_list_scroll(list, i - list->top);
        return 2 + (i - list->top) * 13 + 6;
    }
    return -1;
}
