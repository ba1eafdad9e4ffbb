"""The real-machine test's one way of waiting: for something to come true in the guest or the
machine, looking again and again until a time limit."""

import time


def wait_until(predicate, timeout, failure=None, interval=0.3, ignoring=()):
    """Calls predicate until it gives a true value, and returns that value. After `timeout`
    seconds raises TimeoutError with `failure` (a text, or a function that gives one, called
    then; else a plain "not within N s"). An exception of a type in `ignoring` counts as a
    false value; any other goes up at once, so that a predicate can fail a wait early."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except ignoring:
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            text = failure() if callable(failure) else failure
            raise TimeoutError(text or f"not within {timeout} s")
        time.sleep(interval)
