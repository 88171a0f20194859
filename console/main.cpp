#include "console/Unit1.h"
#include "platform/MessageBoxes.h"
#include "platform/TApplication.h"

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& error) {
        Application->ShowException(error);
    } catch (...) {
        MessageBoxes::ShowError(Application->Title(), "");
    }
    return 0;
}
