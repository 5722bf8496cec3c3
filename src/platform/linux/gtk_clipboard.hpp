#pragma once
// The CLIPBOARD selection through GTK, plain UTF-8 text. GTK's clipboard lives on the main thread;
// calls from other threads (the clipboard restore) are carried there and wait for the answer.
// Text written here stays offered to other applications for as long as the process runs, and is
// handed to a clipboard manager, where one runs, when the process ends. Other programs' text is
// read over a connection of the layer's own, within the clipboard's read limits.

#include <memory>

#include "platform/clipboard.hpp"
#include "platform/linux/gtk_main_thread.hpp"

namespace kestrova::platform {

class GtkClipboard final : public Clipboard {
 public:
  explicit GtkClipboard(GtkMainThread& main_thread);
  // Drops the callbacks still waiting for a read without calling them.
  ~GtkClipboard() override;

  Status open() override;
  Result<std::string> read_text() override;
  Status write_text(std::string_view text) override;
  // The text counts as read when GTK serves it to a request that is not this process's own read;
  // a clipboard manager that copies every new text therefore reads it at once.
  void when_text_read(std::function<void()> read) override;
  // Where a clipboard manager runs, it copies the text we offer.
  void hand_over_at_exit() override;

  // What GTK's callbacks share with this object; they may outlive it.
  struct Offers;

 private:
  GtkMainThread& main_thread_;
  std::shared_ptr<Offers> offers_;
};

}  // namespace kestrova::platform
