// The tools whose calls the modern era answers with a task handle, for a
// client that declares the tasks extension. They are the tools that wait by
// design for longer than a client commonly waits for an answer (60 seconds):
// on a person (the operator's approval of an order, the Touch ID prompt in
// front of every GUI act) or on a long render. Every call of theirs becomes
// a task, decided before any work starts; the other tools always answer
// directly. docs/tasks.md explains the choice.
#include "catalogue.hpp"

std::vector<toolport::LongTool> catalogue_long_tools() {
    return {
        {"trade_ask"},        // until the operator answers on their phone, or the approval expires
        {"vexa_generate"},    // up to 3 minutes for images and speech, 10 for video and music
        {"qwencloud_video"},  // a submission may take 90 seconds; with wait, up to 11 minutes
        {"qwencloud_task", "wait"},  // only when waiting for the result: up to 11 minutes
        {"lumafin_render"},   // up to 15 minutes
        {"lumafin_compose"},  // up to 15 minutes
        // Every GUI act may first wait for the operator's Touch ID prompt (2 to 3 minutes).
        {"kinemat_click"},
        {"kinemat_type"},
        {"kinemat_key"},
        {"kinemat_press"},
        {"kinemat_run"},
        {"kinemat_scroll"},
        {"kinemat_drag"},
        {"kinemat_hover"},
    };
}
