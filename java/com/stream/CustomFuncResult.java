package com.stream;

/** The answer of {@link Korven#CallCustomFuncExEx}. */
public class CustomFuncResult {
    /** The operation's result (0 success). */
    public int iRet;
    /** The answer as UTF-8 text, or null. */
    public String sData;

    public CustomFuncResult() {
    }
}
