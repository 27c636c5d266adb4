#include "DropWindow.h"
#include "about/AboutBox.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    TApplication application;
    application.SetTitle("Quorvane");
    // What the window does not need in order to appear waits until it has:
    // COM (a drop or a dialog asks for it sooner if need be) and the About box.
    application.OnStarted = [&application] {
        application.InitializeCom();
        AboutBox(application);
    };
    try {
        application.CreateForm<TfrmMain>();
        application.Run();
    } catch (...) {
        HandleException(&application);
    }
    return 0; // the forms go with the application, saving the options
}
