// Prints the title (_NET_WM_NAME, else WM_NAME) of every top-level window on $DISPLAY, one a
// line, once a title starting with the text given as the first argument is among them (or
// after the limit in milliseconds given as the second argument, default 20000). Exit status
// 0 when it was found.
#include <xcb/xcb.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// xcb hands each reply back in memory the caller must release with free; this deleter lets
// unique_ptr do that on every return path, the early ones included.
struct TFree {
    void operator()(void* p) const { std::free(p); }
};

// Interns with only_if_exists set to 0, so the server creates the atom when it is missing; a null
// reply from a failed request becomes XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, TFree> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Reads the property in the given type without deleting it; anything but 8-bit data, a missing
// property included, gives an empty string, and the bytes are taken by length because they carry
// no terminating nul.
std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    std::unique_ptr<xcb_get_property_reply_t, TFree> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 4096), nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Only direct children of the root are read, with one property request per child; a window with
// neither title set is left out.
std::vector<std::string> Titles(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    std::vector<std::string> titles;
    std::unique_ptr<xcb_query_tree_reply_t, TFree> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return titles;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::string title = Property(c, children[i], netName, utf8);
        if (title.empty())
            title = Property(c, children[i], static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME),
                             static_cast<xcb_atom_t>(XCB_ATOM_STRING));
        if (!title.empty()) titles.push_back(title);
    }
    return titles;
}

}  // namespace

int main(int argc, char* argv[]) {
    // An empty prefix matches every title, since rfind of an empty string at 0 returns 0, so any
    // titled window ends the wait.
    const std::string wanted = argc > 1 ? argv[1] : "";
    // atoi gives 0 for a non-number; a limit of 0 or less ends the loop before the first poll, so
    // nothing is printed and the exit status is 1.
    const int limitMs = argc > 2 ? std::atoi(argv[2]) : 20000;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "window_titles: cannot connect to the X server\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::vector<std::string> titles;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < end) {
        titles = Titles(c, root);
        for (const auto& t : titles) found = found || t.rfind(wanted, 0) == 0;
        if (!found) ::usleep(50 * 1000);
    }
    for (const auto& t : titles) std::printf("%s\n", t.c_str());
    xcb_disconnect(c);
    return found ? 0 : 1;
}
