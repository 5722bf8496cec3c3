#pragma once
// The CLIPBOARD selection through GTK, plain UTF-8 text. GTK's clipboard lives on the main thread;
// calls from other threads (the clipboard restore) are carried there and wait for the answer.
// Text written here stays offered to other applications for as long as the process runs, and is
// handed to a clipboard manager, where one runs, when the process ends.

#include "platform/clipboard.hpp"
#include "platform/linux/gtk_main_thread.hpp"

namespace kestrova::platform {

class GtkClipboard final : public Clipboard {
 public:
  explicit GtkClipboard(GtkMainThread& main_thread) : main_thread_(main_thread) {}

  Status open() override;
  Result<std::string> read_text() override;
  Status write_text(std::string_view text) override;

 private:
  GtkMainThread& main_thread_;
};

}  // namespace kestrova::platform
