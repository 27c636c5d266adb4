/*
 * Builds the form once from its layout, then refills its caption, prompt and text for each Execute
 * and hands the answer to `done`.
 */
#include "InputBox.h"

TInputBox::TInputBox(TComponent* owner) : TForm(owner)
{
    TEventTable bindings;
    TBinder bind(this, bindings);
    QV_BIND(bind, lblPrompt);
    QV_BIND(bind, edtValue);
    ReadLayout("TINPUTBOX", bindings);
    CreateHandle();
}

void TInputBox::Execute(const std::string& caption, const std::string& prompt, const std::string& text,
                        TDoneEvent done)
{
    SetCaption(caption);
    lblPrompt->SetCaption(prompt);
    edtValue->SetText(text);
    // The text is read only when this callback runs, and is passed on even if the result is not
    // mrOk.
    ShowModal([this, done = std::move(done)](TModalResult result) { done(result == mrOk, edtValue->Text()); });
}

void TInputBox::FocusFirstControl()
{
    ::SetFocus(edtValue->Handle());
    edtValue->SelectAll();
}
