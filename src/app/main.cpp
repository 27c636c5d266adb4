#include "DropWindow.h"
#include "SingleInstance.h"
#include "batch/Trace.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    QV_TRACE("WinMain");
    // Inherited by the tools: one that crashes then ends at once, rather than
    // wait on an error box with the batch waiting on it.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // Send To and a drop on the program's icon give the files as arguments.
    const std::vector<std::string> paths = CommandLinePaths();
    QV_TRACE("command-line");
    // A second start gives them to the running copy and ends, writing nothing.
    TSingleInstance instance;
    if (instance.HandOver(paths))
        return 0;
    QV_TRACE("single-instance");

    TApplication application;
    application.SetTitle("Quorvane");
    TfrmMain* form = nullptr;
    // What the window does not need in order to appear waits until it has:
    // its icon, COM (a drop or a dialog asks for it sooner if need be), the
    // About box, and the paths of the command line, as a drop.
    application.OnStarted = [&] {
        QV_TRACE("started");
        application.InitializeCom();
        if (form) {
            form->ShowIcon();
            form->AboutBox();
            form->PathsGiven(paths);
        }
        QV_TRACE("started-done");
    };
    try {
        form = application.CreateForm<TfrmMain>();
        QV_TRACE("form-made");
        application.Run();
    } catch (...) {
        HandleException(&application);
    }
    return 0; // the forms go with the application, saving the options
}
