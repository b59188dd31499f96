"""The bare shell's answers file: the program's own answers to the reads the shell's pages ask for at
start-up, so that a shell given it (--answers FILE) draws the same workspace as the program. The
benchmarks that run the shell beside the program share it."""
import json
import time

from harness import LAUNCH_TIMEOUT, Program

# The commands whose answers the shell learns from the program: the reads.
READS = ("get_", "check_", "plugin:app|version")
# The pages' start-up reads are all asked once they have asked nothing new for this long.
ASKING_SECONDS = 3


def asked_count(process):
    return process.output().count("asked ")


def shell_asks(shell_home, shell):
    """The commands the shell's pages ask for at start-up, as (command, args) pairs."""
    process = Program(shell_home, platform="xcb", program=shell)
    try:
        process.connect(timeout=LAUNCH_TIMEOUT)
        # On a loaded machine the pages go on asking long after they connected.
        deadline = time.monotonic() + LAUNCH_TIMEOUT
        count, since = asked_count(process), time.monotonic()
        while time.monotonic() - since < ASKING_SECONDS and time.monotonic() < deadline:
            time.sleep(0.1)
            if asked_count(process) != count:
                count, since = asked_count(process), time.monotonic()
    finally:
        process.terminate()
    asked = []
    for line in process.output().splitlines():
        if line.startswith("asked "):
            _, command, args = line.split(" ", 2)
            asked.append((command, json.loads(args)))
    return asked


def answers_path(shell_home):
    return shell_home.root / "answers.json"


def learn_answers(home, shell_home, shell):
    """Writes the file of the program's (run in `home`) answers to the start-up reads of the shell
    (run in `shell_home`) into `shell_home`."""
    asked = shell_asks(shell_home, shell)
    program = Program(home, platform="xcb")
    answers = {}
    try:
        page = program.connect(timeout=LAUNCH_TIMEOUT)["settings"]
        for command, args in asked:
            if command.startswith(READS) and command not in answers:
                answer = page.invoke(command, args)
                if answer["ok"]:
                    answers[command] = answer["value"]
    finally:
        program.terminate()
    answers_path(shell_home).write_text(json.dumps(answers))
    print(f"the shell answers {', '.join(sorted(answers))} as the program does")


def shell_arguments(shell_home):
    """The shell's arguments that give it the answers file learnt into `shell_home`."""
    return ["--answers", str(answers_path(shell_home))]
