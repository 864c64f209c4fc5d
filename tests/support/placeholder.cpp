namespace krw::test_support {}
