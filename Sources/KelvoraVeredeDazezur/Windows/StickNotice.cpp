// The notice's GTK widgets: a scrolled, centred column of a title, paragraphs, commands to copy and two
// buttons, on the window's own background over the web view.
#include "StickNotice.h"

#include <string>

namespace kelvora {

namespace {

// Builds the notice's widgets once, hidden, and from then on changes little but their text and
// visibility. show() keeps the text it is given and fills the page from it, and onCopy() reads
// that kept text again for the clipboard. onDismiss() hides the page and sets a flag, which show()
// clears when a different text arrives. The buttons hold a plain pointer to the notice, so its
// destructor cuts them off.
GtkWidget* label(const char* cssClass)
{
    GtkWidget* widget = gtk_label_new(nullptr);
    gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 72);
    if (cssClass) gtk_widget_add_css_class(widget, cssClass);
    return widget;
}

void removeChildren(GtkWidget* box)
{
    // The first child is asked for anew each round, since a removed child no longer leads to its
    // siblings.
    while (GtkWidget* child = gtk_widget_get_first_child(box))
        gtk_box_remove(GTK_BOX(box), child);
}

// Puts line breaks between commands only: "a" and "b" give "a\nb", with none at the end, so a
// pasted last command waits for Enter. No commands give an empty string, by which show() hides the
// frame and the copy button.
std::string joinedCommands(const std::vector<std::string>& commands)
{
    std::string text;
    for (const std::string& command : commands)
        text += (text.empty() ? "" : "\n") + command;
    return text;
}

} // namespace

StickNotice::StickNotice()
{
    title_ = label("title-1");
    paragraphs_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    // Commands stay whole, one a line, and scroll sideways when they are wider than the notice.
    commands_ = label("monospace");
    // label() turned wrapping on; a wrapped command would look like two.
    gtk_label_set_wrap(GTK_LABEL(commands_), FALSE);
    gtk_label_set_selectable(GTK_LABEL(commands_), TRUE);
    for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
             gtk_widget_set_margin_end})
        margin(commands_, 12);
    GtkWidget* commandsScroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(
        GTK_SCROLLED_WINDOW(commandsScroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(commandsScroll), commands_);
    // Without this the scroller would not ask for the commands' width, and the centred column
    // could leave them a narrow strip; the maximum below stops very long ones at 960.
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(commandsScroll), TRUE);
    gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(commandsScroll), 960);
    commandsFrame_ = gtk_frame_new(nullptr);
    gtk_frame_set_child(GTK_FRAME(commandsFrame_), commandsScroll);
    closing_ = label("dim-label");

    copy_ = gtk_button_new_with_mnemonic("_Copy the commands");
    g_signal_connect(copy_, "clicked", G_CALLBACK(onCopy), this);
    dismiss_ = gtk_button_new_with_mnemonic("_Play without the stick");
    g_signal_connect(dismiss_, "clicked", G_CALLBACK(onDismiss), this);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_append(GTK_BOX(buttons), copy_);
    gtk_box_append(GTK_BOX(buttons), dismiss_);

    GtkWidget* icon = gtk_image_new_from_icon_name("input-gaming-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 96);
    gtk_widget_add_css_class(icon, "dim-label");
    gtk_widget_set_halign(icon, GTK_ALIGN_START);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    for (GtkWidget* part : {icon, title_, paragraphs_, commandsFrame_, closing_, buttons})
        gtk_box_append(GTK_BOX(column), part);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
             gtk_widget_set_margin_end})
        margin(column, 36);

    page_ = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(page_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(page_), column);
    // The window's own background: the page underneath does not show through.
    gtk_widget_add_css_class(page_, "background");
    gtk_widget_set_visible(page_, FALSE);

    overlay_ = gtk_overlay_new();
    // A new widget's reference is floating; sinking it makes it ours, so the overlay and the
    // children kept as plain pointers outlive the window's own hold on them.
    g_object_ref_sink(overlay_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), page_);
}

// The signals go first: dropping our reference may destroy the buttons, and their pointers would
// then dangle.
StickNotice::~StickNotice()
{
    // The window may hold the widgets a little longer than this object lives.
    g_signal_handlers_disconnect_by_data(copy_, this);
    g_signal_handlers_disconnect_by_data(dismiss_, this);
    g_object_unref(overlay_);
}

// The returned overlay is borrowed: the notice keeps its own reference and the container it is put
// in takes another.
GtkWidget* StickNotice::over(GtkWidget* webView)
{
    gtk_overlay_set_child(GTK_OVERLAY(overlay_), webView);
    return overlay_;
}

// Reads the page's own visible flag, so it can be true while the window itself is hidden.
bool StickNotice::shown() const { return gtk_widget_get_visible(page_); }

void StickNotice::show(const std::optional<StickNoticeText>& text)
{
    // Compared before the new text is stored, so the same text given again stays dismissed. Taking
    // the notice away counts as a change: text A dismissed, then none, then A again shows A.
    if (text != text_) dismissed_ = false;
    text_ = text;
    if (!text_ || dismissed_) {
        gtk_widget_set_visible(page_, FALSE);
        return;
    }
    gtk_label_set_text(GTK_LABEL(title_), text_->title.c_str());
    // The number of paragraphs varies, so their labels are made afresh; the other widgets are
    // reused.
    removeChildren(paragraphs_);
    for (const std::string& paragraph : text_->paragraphs) {
        GtkWidget* line = label(nullptr);
        gtk_label_set_text(GTK_LABEL(line), paragraph.c_str());
        gtk_box_append(GTK_BOX(paragraphs_), line);
    }
    const std::string commands = joinedCommands(text_->commands);
    gtk_label_set_text(GTK_LABEL(commands_), commands.c_str());
    gtk_widget_set_visible(commandsFrame_, !commands.empty());
    gtk_widget_set_visible(copy_, !commands.empty());
    gtk_label_set_text(GTK_LABEL(closing_), text_->closing.c_str());
    gtk_widget_set_visible(page_, TRUE);
}

// The text is kept, as show() needs it to tell a repeat from a new notice.
void StickNotice::onDismiss(GtkButton*, gpointer data)
{
    auto* self = static_cast<StickNotice*>(data);
    self->dismissed_ = true;
    gtk_widget_set_visible(self->page_, FALSE);
}

void StickNotice::onCopy(GtkButton*, gpointer data)
{
    auto* self = static_cast<StickNotice*>(data);
    if (!self->text_) return;
    gdk_clipboard_set_text(
        gtk_widget_get_clipboard(self->page_), joinedCommands(self->text_->commands).c_str());
}

} // namespace kelvora
