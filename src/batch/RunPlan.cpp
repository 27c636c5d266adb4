#include "RunPlan.h"
#include "ToolCommand.h"

#include <optional>

namespace {

// The first name from `path` on ("name (2).ext", ...) that nothing is at
// and nobody holds, reserved for `plan`.
std::string ReserveFreeName(IBatchSystem& system, TRunPlan& plan, const std::string& path)
{
    return FreeName(path, [&](const std::string& p) {
        if (system.FileExists(p) || system.DirectoryExists(p))
            return true;
        auto reservation = system.Reserve(p);
        if (!reservation)
            return true;
        plan.Reservations.push_back(std::move(reservation));
        return false;
    });
}

// An existing file or folder as the tool can take it, if it can.
std::optional<std::string> ToolName(IBatchSystem& system, const std::string& path)
{
    if (system.ToolCanTake(path))
        return path;
    const std::string shortPath = system.ShortPath(path);
    if (!shortPath.empty() && system.ToolCanTake(shortPath))
        return shortPath;
    return std::nullopt;
}

// A free plain-ASCII name for a temporary file in `folder` (a name the tool
// can take), keeping the extension where it is ASCII.
std::string TempName(IBatchSystem& system, TRunPlan& plan, const std::string& folder, const std::string& ext)
{
    bool ascii = true;
    for (const char c : ext)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    return ReserveFreeName(system, plan, folder + "~Quorvane" + (ascii ? ext : std::string()));
}

} // namespace

TRunPlan PlanRun(IBatchSystem& system, const std::string& input, const std::string& output)
{
    TRunPlan plan;
    plan.Output = ReserveFreeName(system, plan, output);
    if (plan.Output.empty())
        return plan;

    if (const auto name = ToolName(system, input)) {
        plan.ToolInput = *name;
    } else {
        const auto folder = ToolName(system, ExtractFilePath(input));
        const std::string link = folder ? TempName(system, plan, *folder, ExtractFileExt(input)) : std::string();
        if (link.empty() || !system.MakeHardLink(link, input))
            return plan;
        plan.Link = plan.ToolInput = link;
    }

    if (system.ToolCanTake(plan.Output)) {
        plan.ToolOutput = plan.Output;
    } else if (const auto folder = ToolName(system, ExtractFilePath(plan.Output))) {
        plan.ToolOutput = TempName(system, plan, *folder, ExtractFileExt(plan.Output));
    }
    plan.Ready = !plan.ToolOutput.empty();
    if (!plan.Ready && !plan.Link.empty()) {
        system.RemoveFile(plan.Link);
        plan.Link.clear();
    }
    return plan;
}

bool FinishRun(IBatchSystem& system, TRunPlan& plan, bool succeeded)
{
    if (!plan.Link.empty())
        system.RemoveFile(plan.Link);
    bool inPlace = succeeded;
    if (succeeded && plan.ToolOutput != plan.Output) {
        // Reserved, but a program that does not reserve may have taken it since.
        const std::string name = system.FileExists(plan.Output) ? ReserveFreeName(system, plan, plan.Output)
                                                                : plan.Output;
        inPlace = !name.empty() && system.RenameFile(plan.ToolOutput, name);
        if (inPlace)
            plan.Output = name;
    }
    // The name was free and held when the run began, so whatever is there now is this run's.
    if (!inPlace && system.FileExists(plan.ToolOutput))
        system.RemoveFile(plan.ToolOutput);
    plan.Reservations.clear();
    return inPlace;
}
