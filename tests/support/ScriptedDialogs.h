// A Dialogs implementation for tests: records every call, answers input boxes from a
// queue, and may run code inside the "modal" call to exercise re-entrancy the way a real
// nested event loop would.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "Dialogs.h"

class ScriptedDialogs final : public Dialogs {
 public:
  struct Call {
    enum Kind { Message, Input, Exception } kind;
    QString text;     // message text, input prompt or exception message
    QString caption;  // message or input caption; empty for exceptions
  };

  ScriptedDialogs() { SetDialogs(this); }
  ~ScriptedDialogs() override { SetDialogs(nullptr); }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // Answers for the next input boxes, in order; when the queue is empty the box is
  // "cancelled" and yields its default text.
  void QueueInput(const QString& answer) { inputs_.push_back(answer); }
  // Runs once inside the next modal call (any kind), before it returns.
  void RunInsideNextModal(std::function<void()> action) { inside_ = std::move(action); }

  const std::vector<Call>& calls() const { return calls_; }
  QStringList messages() const {
    QStringList texts;
    for (const Call& call : calls_)
      if (call.kind == Call::Message) texts << call.text;
    return texts;
  }
  void clear() { calls_.clear(); }

  void ShowMessage(const QString& text, const QString& caption) override {
    calls_.push_back({Call::Message, text, caption});
    RunInside();
  }
  QString InputBox(const QString& caption, const QString& prompt,
                   const QString& defaultText) override {
    calls_.push_back({Call::Input, prompt, caption});
    RunInside();
    if (inputs_.empty()) return defaultText;
    QString answer = inputs_.front();
    inputs_.pop_front();
    return answer;
  }
  void ShowException(const QString& message) override {
    calls_.push_back({Call::Exception, message, {}});
    RunInside();
  }

 private:
  void RunInside() {
    if (!inside_) return;
    auto action = std::move(inside_);
    inside_ = nullptr;
    action();
  }

  std::vector<Call> calls_;
  std::deque<QString> inputs_;
  std::function<void()> inside_;
};
