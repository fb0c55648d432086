import { afterEach } from "vitest";
import { configure } from "@testing-library/react";
import { stopAnsweringQuestions } from "./questions";

// The first render of a whole view loads and compiles much of the page; on a busy machine that
// takes longer than the library's default second, so findBy* and waitFor wait longer.
configure({ asyncUtilTimeout: 5_000 });

afterEach(() => stopAnsweringQuestions());
