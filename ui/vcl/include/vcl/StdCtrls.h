// Standard controls: group box, one-line edit, label and check list box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vcl/Controls.h"

class TGroupBox : public TControl {
 public:
  TGroupBox(TControl* parent, const std::string& name);
  const char* ClassName() const override { return "TGroupBox"; }
  std::string Caption() const;
  void SetCaption(const std::string& caption);
};

// Local files dropped together from a file manager: their full paths, in the
// order the file manager gives them; never none.
using TDropFilesEvent = std::function<void(TObject* Sender, const std::vector<std::string>& paths)>;

// Also takes files dropped on it from a file manager: OnDropFiles receives
// them; without a handler the first one's path becomes the text.
class TEdit : public TControl {
 public:
  TEdit(TControl* parent, const std::string& name);
  const char* ClassName() const override { return "TEdit"; }
  std::string Text() const;
  void SetText(const std::string& text);

  TDropFilesEvent OnDropFiles;
  // What the backend calls with the files dropped on the edit.
  void FilesDropped(const std::vector<std::string>& paths);
};

enum TAlign { alNone, alClient };
enum TAlignment { taLeftJustify, taCenter };
enum TTextLayout { tlTop, tlCenter };

// Captions of labels and panels are plain strings that the widget paints from;
// setting one only marks the form for its next Update.
class TCaptionControl : public TControl {
 public:
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

 protected:
  // Labels are painted by their parent, as the platform's graphic controls are;
  // panels are windows of their own that other controls can sit on.
  enum class Painting { ByParent, OwnWindow };
  TCaptionControl(TControl* parent, const std::string& name, Painting painting, TAlignment alignment,
                  TTextLayout layout);
  virtual void CaptionChanged() {}
  // Where the caption sits in the control.
  void SetTextPlace(TAlignment alignment, TTextLayout layout);

 private:
  std::string caption_;
};

// Without a colour of its own a label lets its parent show through.
class TLabel : public TCaptionControl {
 public:
  TLabel(TControl* parent, const std::string& name);
  const char* ClassName() const override { return "TLabel"; }
  // On (the default): the label takes the width of its text and the height of its font.
  void SetAutoSize(bool autoSize);
  // alClient: fills the parent inside its border.
  void SetAlign(TAlign align);
  void SetAlignment(TAlignment alignment);
  void SetLayout(TTextLayout layout);
  void SetColor(TColor color);
  void SetTransparent(bool transparent);
  void SetFont(const TFont& font);

 private:
  void CaptionChanged() override;
  bool autoSize_ = true;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
};

class TCheckListBox : public TControl {
 public:
  TCheckListBox(TControl* parent, const std::string& name);
  const char* ClassName() const override { return "TCheckListBox"; }
  void AddItem(const std::string& text);
  int Count() const;
  std::string Item(int index) const;
  void SetItemHeight(int height);
  // Only the fully checked state counts.
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);

 private:
  int itemHeight_ = 13;
};
