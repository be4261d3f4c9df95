"""The random schedule check: random instrumented programs run by small
interpreters under random kernel schedules, recorded, replayed by the
program and judged against what the interpreters saw (random_check.py is
its command)."""
