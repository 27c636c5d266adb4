#pragma once
#include "Controls.h"

enum class TBevelCut { None, Lowered, Raised };

// A plain window that holds other controls. Its single border is a line
// one pixel wide at 96 dpi, scaled with the DPI.
class TPanel : public TWinControl {
public:
    using TWinControl::TWinControl;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

protected:
    void CreateParams(TCreateParams& params) override;
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PaintWindow(HDC dc) override;

private:
    TBevelCut FBevelInner = TBevelCut::None;
    TBevelCut FBevelOuter = TBevelCut::Raised;
    bool FBorderSingle = false;
};

// A picture drawn by its parent.
class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* owner);
    TPicture& Picture() { return FPicture; }
    void Paint(HDC dc) override;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

private:
    TPicture FPicture;
    bool FCenter = false;
    bool FTransparent = false;
};

// An etched line along its top.
class TBevel : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;
    void Paint(HDC dc) override;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;
};

// A bar filled from the left to Position (0 to 1) in the font's colour.
class TGauge : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;
    void SetPosition(double value);
    void Paint(HDC dc) override;

private:
    int FilledWidth() const;
    double FPosition = 0;
};

// Calls OnTimer every Interval milliseconds while enabled.
class TTimer : public TComponent {
public:
    using TComponent::TComponent;
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    TNotifyEvent OnTimer;

    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;
    void WindowsCreated() override { Update(); }

private:
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Update();

    bool FEnabled = true;
    unsigned FInterval = 1000;
    TOwnedWindow FWindow; // a message-only window that receives WM_TIMER
};
