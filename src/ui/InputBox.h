#pragma once
#include "Forms.h"
#include "StdCtrls.h"

// The one-line input box: a caption, a prompt, an edit field, OK and Cancel.
class TInputBox : public TForm {
public:
    using TDoneEvent = std::function<void(bool ok, const std::string& text)>;

    explicit TInputBox(TComponent* owner);
    // Shows it modally, `text` selected so that typing replaces it; `done`
    // gets whether OK was pressed, and the text.
    void Execute(const std::string& caption, const std::string& prompt, const std::string& text, TDoneEvent done);

    TLabel* lblPrompt = nullptr;
    TEdit* edtValue = nullptr;

protected:
    void FocusFirstControl() override;
};
