#include "DropWindow.h"
#include "about/AboutBox.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    TApplication application;
    application.SetTitle("Quorvane");
    // COM waits until the window is on screen; a drop or a dialog asks for it sooner if need be.
    application.OnStarted = [&application] { application.InitializeCom(); };
    try {
        application.CreateForm<TfrmMain>();
        application.CreateForm<TfrmAboutBox>();
        application.Run();
    } catch (...) {
        HandleException(&application);
    }
    return 0; // the forms go with the application, saving the options
}
