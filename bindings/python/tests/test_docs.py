"""The Python examples of the README and of docs/python.md run as written."""
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..")
MARK = "<!-- run by bindings/python/tests/test_docs.py -->"


def examples(page):
    with open(os.path.join(ROOT, page), encoding="utf-8") as text:
        return re.findall(re.escape(MARK) + r"\n```python\n(.*?)```", text.read(), re.S)


@pytest.mark.parametrize("page, count", [("README.md", 1), ("docs/python.md", 2)])
def test_the_page_has_its_examples(page, count):
    assert len(examples(page)) == count


@pytest.mark.parametrize("page, index, expected, options", [
    ("README.md", 0, r"accuracy 0\.9466666666666667\n\[\[1\. 0\. 0\.\]\]\n", ["-W", "error::UserWarning"]),
    ("docs/python.md", 0, r"accuracy (0\.9[0-9]*|1\.0)\n", ["-W", "error::UserWarning"]),
    ("docs/python.md", 1, r"\[0 1\] accuracy 0\.9", []),
], ids=["readme", "fit and predict", "dask"])
def test_example_runs_as_written(page, index, expected, options, tmp_path):
    script = tmp_path / "example.py"
    script.write_text(examples(page)[index], encoding="utf-8")
    run = subprocess.run([sys.executable] + options + [str(script)], cwd=tmp_path, capture_output=True, text=True,
                         timeout=600)
    assert run.returncode == 0, run.stderr
    assert re.search(expected, run.stdout), run.stdout
