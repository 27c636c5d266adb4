#include "RunPlan.h"
#include "ToolCommand.h"

#include <optional>

namespace {

// The first name from `path` on ("name (2).ext", ...) that nothing is at
// and nobody holds, reserved for `plan`. A name counts as taken unless the
// system says it is not there: on any other answer, nothing is picked and
// `plan` gets the reason.
std::string ReserveFreeName(IBatchSystem& system, TRunPlan& plan, const std::string& path)
{
    std::string error;
    const std::string name = FreeName(path, [&](const std::string& p) {
        if (!error.empty())
            return true;
        const TProbe probe = system.Probe(p);
        if (probe.Kind == TProbe::TKind::Error)
            error = probe.Error.empty() ? "its name could not be checked" : probe.Error;
        if (probe.Kind != TProbe::TKind::Missing)
            return true;
        auto reservation = system.Reserve(p);
        if (!reservation)
            return true;
        plan.Reservations.push_back(std::move(reservation));
        return false;
    });
    if (!error.empty()) {
        plan.Reason = error;
        return {};
    }
    return name;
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

// Where temporary names for `path` can go, spelt as the tool can take them:
// the file's own folder first, by its name or its short name, else a folder
// of ours on the same volume (a link or a move does not leave its volume).
std::vector<std::string> TempFolders(IBatchSystem& system, const std::string& path)
{
    std::vector<std::string> folders;
    const auto add = [&](const std::string& folder) {
        if (folder.empty())
            return;
        const std::string named = folder.ends_with('\\') ? folder : folder + "\\";
        if (system.ToolCanTake(named))
            folders.push_back(named);
        const std::string shortName = system.ShortPath(named);
        if (!shortName.empty() && shortName != named && system.ToolCanTake(shortName))
            folders.push_back(shortName);
    };
    add(ExtractFilePath(path));
    add(system.OwnFolderOnVolumeOf(path));
    return folders;
}

// A free plain-ASCII name for a temporary file in `folder` (a name the tool
// can take), keeping the extension where it is ASCII.
std::string TempName(IBatchSystem& system, TRunPlan& plan, const std::string& folder, const std::string& ext)
{
    bool ascii = true;
    for (const char c : ext)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    const std::string name = ReserveFreeName(system, plan, folder + "~Quorvane" + (ascii ? ext : std::string()));
    return name.empty() || system.ToolCanTake(name) ? name : std::string();
}

bool PlanInput(IBatchSystem& system, TRunPlan& plan, const std::string& input)
{
    if (const auto name = ToolName(system, input)) {
        plan.ToolInput = *name;
        return true;
    }
    const std::vector<std::string> folders = TempFolders(system, input);
    for (const std::string& folder : folders) {
        const std::string link = TempName(system, plan, folder, ExtractFileExt(input));
        if (!link.empty() && system.MakeHardLink(link, input)) {
            plan.Link = plan.ToolInput = link;
            plan.Made.push_back(link);
            return true;
        }
    }
    // A volume without hard links: a copy, made before the tool starts.
    for (const std::string& folder : folders) {
        const std::string copy = TempName(system, plan, folder, ExtractFileExt(input));
        if (!copy.empty()) {
            plan.Copy = plan.ToolInput = copy;
            return true;
        }
    }
    if (plan.Reason.empty())
        plan.Reason = "the tool cannot be given its name";
    return false;
}

} // namespace

TRunPlan PlanRun(IBatchSystem& system, const std::string& input, const std::string& output, bool decodeFirst,
                 bool prepare)
{
    TRunPlan plan;
    plan.Output = ReserveFreeName(system, plan, output);
    if (plan.Output.empty()) {
        if (plan.Reason.empty())
            plan.Reason = "no free name was left for its output";
        return plan;
    }
    // A WAV to prepare is read by the program itself, by any name.
    if (prepare && !decodeFirst)
        plan.ToolInput = input;
    else if (!PlanInput(system, plan, input))
        return plan;
    if (system.ToolCanTake(plan.Output)) {
        plan.ToolOutput = plan.Output;
    } else {
        for (const std::string& folder : TempFolders(system, plan.Output)) {
            plan.ToolOutput = TempName(system, plan, folder, ExtractFileExt(plan.Output));
            if (!plan.ToolOutput.empty())
                break;
        }
    }
    // The WAVs made for it lie beside the output: the volume that takes the one takes the others.
    for (std::string* wav : {decodeFirst ? &plan.Wav : nullptr, prepare ? &plan.Prepared : nullptr}) {
        if (!wav || plan.ToolOutput.empty())
            continue;
        for (const std::string& folder : TempFolders(system, plan.Output)) {
            *wav = TempName(system, plan, folder, ".wav");
            if (!wav->empty())
                break;
        }
        if (wav->empty())
            plan.ToolOutput.clear();
    }
    plan.Ready = !plan.ToolOutput.empty();
    if (!plan.Ready) {
        if (plan.Reason.empty())
            plan.Reason = "the tool cannot be given its output's name";
        if (!plan.Link.empty())
            system.RemoveFile(plan.Link);
        plan.Link.clear();
        plan.Copy.clear();
        plan.Wav.clear();
        plan.Prepared.clear();
    }
    return plan;
}

TRunPlan PlanPieces(IBatchSystem& system, std::vector<TRunPiece>& pieces, const std::string& output, bool stream)
{
    TRunPlan plan;
    plan.Output = stream ? output : ReserveFreeName(system, plan, output);
    if (plan.Output.empty()) {
        if (plan.Reason.empty())
            plan.Reason = "no free name was left for its output";
        return plan;
    }
    const auto temporary = [&](const std::string& near, const std::string& ext) {
        for (const std::string& folder : TempFolders(system, near)) {
            const std::string name = TempName(system, plan, folder, ext);
            if (!name.empty())
                return name;
        }
        return std::string();
    };
    if (!stream)
        plan.ToolOutput = system.ToolCanTake(plan.Output) ? plan.Output : temporary(plan.Output, ".mpc");
    plan.Prepared = temporary(plan.Output, ".wav");
    bool named = (stream || !plan.ToolOutput.empty()) && !plan.Prepared.empty();
    for (TRunPiece& piece : pieces) {
        if (!named || piece.Kind == TSourceKind::Wav)
            continue;
        // A second name beside the image where its own will not do: never a copy of a whole image.
        if (const auto name = ToolName(system, piece.Path)) {
            piece.ToolName = *name;
        } else {
            for (const std::string& folder : TempFolders(system, piece.Path)) {
                const std::string link = TempName(system, plan, folder, ExtractFileExt(piece.Path));
                if (!link.empty() && system.MakeHardLink(link, piece.Path)) {
                    piece.ToolName = link;
                    plan.Temporaries.push_back(link);
                    plan.Made.push_back(link);
                    break;
                }
            }
        }
        piece.Wav = temporary(plan.Output, ".wav");
        plan.Temporaries.push_back(piece.Wav);
        named = !piece.ToolName.empty() && !piece.Wav.empty();
    }
    plan.Ready = named;
    if (!plan.Ready) {
        if (plan.Reason.empty())
            plan.Reason = "the tool cannot be given its name";
        for (const std::string& name : plan.Temporaries)
            if (!name.empty())
                system.RemoveFile(name);
        plan.Temporaries.clear();
        plan.Prepared.clear();
    }
    return plan;
}

bool FinishRun(IBatchSystem& system, TRunPlan& plan, bool succeeded)
{
    for (const std::string* temporary : {&plan.Link, &plan.Copy, &plan.Wav, &plan.Prepared})
        if (!temporary->empty())
            system.RemoveFile(*temporary);
    for (const std::string& temporary : plan.Temporaries)
        if (!temporary.empty())
            system.RemoveFile(temporary);
    plan.Temporaries.clear();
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
    if (!inPlace && !plan.ToolOutput.empty() && system.FileExists(plan.ToolOutput))
        system.RemoveFile(plan.ToolOutput);
    plan.Reservations.clear();
    return inPlace;
}

void DropPlan(IBatchSystem& system, TRunPlan& plan)
{
    for (const std::string& name : plan.Made)
        system.RemoveFile(name);
    plan = TRunPlan();
}
