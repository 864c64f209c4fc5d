namespace krw {}
