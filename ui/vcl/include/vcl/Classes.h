// The root of the window layer: objects that can send events, named components
// that a form owns, and the notify-event type every handler has.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

class TForm;

class TObject {
 public:
  virtual ~TObject() = default;
};

// A handler receives the component that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Binds a form's method as a handler, so a form description can write
// `Button->OnClick = Handler(this, &TForm1::ButtonClick);`.
template <class Form>
TNotifyEvent Handler(Form* form, void (Form::*method)(TObject*)) {
  return [form, method](TObject* sender) { (form->*method)(sender); };
}

// The exception class the application object reports. Any standard exception is
// treated the same way.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TComponent : public TObject {
 public:
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  // The form that owns the component; null for a form itself.
  TForm* Owner() const { return owner_; }
  virtual const char* ClassName() const = 0;

 protected:
  TComponent(TForm* owner, const std::string& name) : owner_(owner), name_(name) {}

 private:
  TForm* owner_;
  std::string name_;
};

// Runs a handler the way the application's message loop does: an exception
// that escapes it is shown by the application object and the program goes on.
void CallHandler(const TNotifyEvent& handler, TObject* sender);
