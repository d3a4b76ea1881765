#pragma once

#include <QObject>

#include <memory>
#include <optional>

class TDWAppController;
class TDWEngineContext;
class TDWSingleInstance;

// The program's start-up inside a running application object, as the
// `tidewell` program runs it: its names, a restart's wait for the instance it
// replaces, the single instance, the log and the folders' upkeep, then the
// application delegate's two launch steps. Kept apart from main() so that the
// end-to-end tests start the very same program in their own process.
class TDWProgram : public QObject
{
    Q_OBJECT

public:
    TDWProgram();
    ~TDWProgram() override;

    // The exit code when the program is to end at once (another instance runs
    // and was brought forward, or the instance a restart replaces never
    // ended); nothing when it goes on in the event loop, where `ended` tells
    // that it stopped.
    std::optional<int> start();

    // The application's delegate once started; null before.
    TDWAppController *controller() const { return m_controller.get(); }

    // Ends a started program in the order its quit needs: the controller, then
    // the objects it left for later deletion (an item list's deletion waits
    // for its status refresh still running on a worker), then the stores,
    // dropped once nothing started by the program uses them. The context goes
    // after. A test that starts the program's parts itself ends them here too.
    static void closeDown(std::unique_ptr<TDWAppController> &controller, TDWEngineContext *engine);

signals:
    void ended(int exitCode);

private:
    std::unique_ptr<TDWSingleInstance> m_instance;
    std::unique_ptr<TDWEngineContext> m_engine;
    std::unique_ptr<TDWAppController> m_controller;
};
