"""Helpers of the sync benchmark (bench/run): fixtures, servers, contenders, measuring, reporting."""
