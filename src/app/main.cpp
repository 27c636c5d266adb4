#include "Unit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    TApplication application;
    application.SetTitle("Quorvane");
    try {
        application.CreateForm<TfrmMain>();
        application.Run();
    } catch (...) {
        HandleException(&application);
    }
    return 0; // the forms go with the application, saving the options
}
