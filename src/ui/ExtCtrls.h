#pragma once
#include "Controls.h"

enum class TBevelCut { None, Lowered, Raised };

// A plain window that holds other controls.
class TPanel : public TWinControl {
public:
    using TWinControl::TWinControl;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

protected:
    void CreateParams(TCreateParams& params) override;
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

// An etched line or frame.
class TBevel : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;
    void Paint(HDC dc) override;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

private:
    enum class TShape { Box, TopLine };
    TShape FShape = TShape::Box;
    bool FRaised = false;
};

// A bar filled from the left to Position (0 to 1) in the font's colour.
class TGauge : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;
    double Position() const { return FPosition; }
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
    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned value);
    TNotifyEvent OnTimer;

    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;
    void Loaded() override { Update(); }

private:
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Update();

    bool FEnabled = true;
    unsigned FInterval = 1000;
    TOwnedWindow FWindow; // a message-only window that receives WM_TIMER
};
