#!/usr/bin/env python3
"""Runs one media tool of the quarn core folder.

    quarn_media.py TOOL --model MODEL_FOLDER [ARGUMENTS...]

The wrapper scripts in tools/bin start it with their environment's interpreter. Each tool hands its work to
the command line of the package its environment was built with, pointed at the model folder the core
folder's model store filled; the caller's arguments follow unchanged. Nothing is downloaded here: the
wrappers run with HF_HUB_OFFLINE=1.
"""

import os
import sys

# tool: (how it runs, what runs, fixed arguments after the model)
TOOLS = {
    "voice": ("module", "mlx_audio.tts.generate", []),
    "voice-clone": ("module", "mlx_audio.tts.generate", []),
    "music": ("module", "mlx_audio.tts.generate", []),
    "image": ("program", "mflux-generate-flux2", ["--base-model", "flux2-klein-4b"]),
}

USAGE = "usage: quarn_media.py {" + ",".join(sorted(TOOLS)) + "} --model MODEL_FOLDER [ARGUMENTS...]"


def fail(message, status=2):
    sys.stderr.write("quarn_media: " + message + "\n")
    return status


def command(tool, model, arguments):
    kind, target, fixed = TOOLS[tool]
    if kind == "module":
        return sys.executable, [sys.executable, "-m", target, "--model", model] + fixed + arguments
    program = os.path.join(os.path.dirname(sys.executable), target)
    return program, [program, "--model", model] + fixed + arguments


def main(argv):
    if len(argv) < 3 or argv[1] != "--model":
        return fail(USAGE)
    tool, model, arguments = argv[0], argv[2], argv[3:]
    if tool not in TOOLS:
        return fail("unknown tool " + repr(tool) + "\n" + USAGE)
    if not os.path.isfile(os.path.join(model, ".complete")):
        return fail("the model in " + model + " is not completely downloaded; install the tool again", 1)
    executable, arguments = command(tool, model, arguments)
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execv(executable, arguments)
    except OSError as error:
        return fail("cannot run " + executable + ": " + error.strerror, 1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
